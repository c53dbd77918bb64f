// dbutil days: the day files of the Log folder with their rows, first and
// last time and size, and which ones the next start of the library purges.
// Reads the files read-only with SQLite; the library is not started, so
// nothing is created or purged by looking. A file that cannot be counted is
// shown as locked, damaged or unreadable, told as every command tells it,
// and the exit code is 1.
#include <fmt/format.h>

#include "base/time_text.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "frame/table_layouts.h"
#include "output/output.h"
#include "output/terminal.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/log_files.h"
#include "reading/log_scan.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

struct DaysOptions {
  std::string at;
  std::string format = "table";
};

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

int RunDays(const DaysOptions& options) {
  Date today = Today();
  if (!options.at.empty()) {
    auto at = ParseDate(options.at);
    if (!at) throw UsageError(fmt::format("--at {} is not a date; write YYYY-MM-DD", options.at));
    today = *at;
  }
  RequireDataFolder();
  const std::string logDir = LogDir();
  const std::vector<LogFile> files = ListLogFiles(logDir);
  LogScan scan(LogFilter{}, logDir);
  Table table({{"Day", "day"},
               {"Rows", "rows", true},
               {"First", "first"},
               {"Last", "last"},
               {"Size", "size", true},
               {"At next start", "nextStart"},
               {"", "bytes", false, true},
               {"", "problem", false, true}});
  size_t purged = 0;
  size_t days = 0;
  std::vector<std::string> problems;
  for (const LogFile& file : files) {
    if (file.kind != LogFileKind::kDay) continue;
    ++days;
    Cell rows = TextCell("?");
    Cell first = TextCell("");
    Cell last = TextCell("");
    Cell problem = Cell{"", nullptr};
    try {
      ReadOnlyDatabase db(file.path);
      auto values = db.QueryIntegers(fmt::format("SELECT COUNT(*), MIN({0}), MAX({0}) FROM {1}",
                                                 db_utils::kLogTimeColumn,
                                                 db_utils::kLogLayout.table));
      if (values.size() == 3) {
        rows = NumberCell(values[0].value_or(0));
        if (values[1]) first = TextCell(ClockText(*values[1]));
        if (values[2]) last = TextCell(ClockText(*values[2]));
      }
    } catch (const ReadError& error) {
      rows = Cell{FaultWord(error.fault()), nullptr};
      // In the words of `check` and `log`.
      problem = TextCell(scan.TellFault(file, error));
      // A damaged day counts as in every command: the rows that can be read.
      if (error.fault() == ReadFault::kDamaged && file.canonical && scan.Readable(file.date)) {
        rows = NumberCell(static_cast<long long>(scan.CountDay(file.date)));
      }
      problems.push_back(problem.text);
    }
    const bool goes = PurgedAtStart(file.date.year, file.date.month, today);
    if (goes) ++purged;
    table.AddRow({TextCell(DateText(file.date)), rows, first, last, TextCell(SizeText(file.size)),
                  TextCell(goes ? "purge" : "keep"), NumberCell(static_cast<long long>(file.size)),
                  problem});
  }
  table.extra()["folder"] = logDir;
  table.extra()["today"] = DateText(today);
  const std::string footer =
      fmt::format("{} day file{} in {}; {} would go at the next start", days,
                  days == 1 ? "" : "s", logDir, purged);
  table.Print(ParseFormat(options.format), stdout, footer);
  for (const std::string& problem : problems) fmt::print(stderr, "dbutil: {}\n", problem);
  return problems.empty() ? 0 : 1;
}

}  // namespace

void AddDaysCommand(CLI::App& app, Context& context) {
  CLI::App* days = app.add_subcommand("days", "List the day files of the log and what the next start purges");
  auto options = std::make_shared<DaysOptions>();
  days->add_option("--at", options->at,
                   "Forecast the purge of a start on this day, YYYY-MM-DD (default today)");
  AddFormatOption(days, options->format);
  context.On(days, [options] { return RunDays(*options); });
}

}  // namespace dbutil
