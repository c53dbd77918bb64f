// dbutil days: the day files of the Log folder with their rows, first and
// last time and size, and which ones the next start of the library purges.
// Reads the files with SQLite only; the library is not started, so nothing
// is created or purged by looking.
#include <unistd.h>

#include <fmt/format.h>

#include "commands.h"
#include "environment.h"
#include "log_files.h"
#include "output.h"
#include "sqlite_reader.h"
#include "terminal.h"
#include "time_text.h"
#include "tool_error.h"

namespace dbutil {
namespace {

struct DaysOptions {
  std::string format = "table";
};

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

int RunDays(const DaysOptions& options) {
  const std::string logDir = LogDir();
  if (access(logDir.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format("there is no log folder {}; give the host's data directory "
                                "with --data-dir",
                                logDir));
  }
  const std::vector<LogFile> files = ListLogFiles(logDir);
  const Date today = Today();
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
  for (const LogFile& file : files) {
    if (file.kind != LogFileKind::kDay) continue;
    ++days;
    Cell rows = TextCell("?");
    Cell first = TextCell("");
    Cell last = TextCell("");
    Cell problem = Cell{"", nullptr};
    try {
      ReadOnlyDatabase db(file.path);
      auto values = db.QueryIntegers("SELECT COUNT(*), MIN(logTime), MAX(logTime) FROM Log_Table");
      if (values.size() == 3) {
        rows = NumberCell(values[0].value_or(0));
        if (values[1]) first = TextCell(ClockText(*values[1]));
        if (values[2]) last = TextCell(ClockText(*values[2]));
      }
    } catch (const ToolError& error) {
      problem = TextCell(error.what());
      rows = Cell{"unreadable", nullptr};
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
  return 0;
}

}  // namespace

void AddDaysCommand(CLI::App& app, Context& context) {
  CLI::App* days = app.add_subcommand("days", "List the day files of the log and what the next start purges");
  auto options = std::make_shared<DaysOptions>();
  AddFormatOption(days, options->format);
  context.On(days, [options] { return RunDays(*options); });
}

}  // namespace dbutil
