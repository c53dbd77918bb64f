// dbutil log: one day of the event log, page by page; log follow: new rows
// as they land.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "commands.h"
#include "environment.h"
#include "library_session.h"
#include "log_files.h"
#include "log_reader.h"
#include "log_type_option.h"
#include "output.h"
#include "terminal.h"
#include "time_text.h"
#include "tool_error.h"

namespace dbutil {
namespace {

constexpr size_t kLongestGrep = sizeof(DB_LOG_QUERY::logNote) - 1;

struct SearchOptions {
  std::string date;
  std::string type;
  std::string grep;
  std::string from;
  std::string to;
  int64_t logNo = 0;
  uint32_t page = 1;
  uint32_t pageSize = 100;
  std::string format = "table";
};

struct FollowOptions {
  std::string format = "table";
  uint32_t lines = 10;
  uint64_t exitAfter = 0;
  double timeout = 0;
};

Table LogTable() {
  return Table({{"No", "logNo", true},
                {"Time", "time"},
                {"Type", "type"},
                {"Note", "note"},
                {"", "logTime", false, true},
                {"", "logType", false, true}});
}

std::vector<Cell> LogRow(const DB_LOG_ITEM& item) {
  return {NumberCell(item.logNo),
          TextCell(ClockText(item.logTime)),
          TextCell(LogTypeName(item.logType)),
          TextCell(std::string(item.logNote, strnlen(item.logNote, sizeof item.logNote))),
          NumberCell(item.logTime),
          NumberCell(item.logType)};
}

ClockTime RequireClock(const std::string& text, const char* option) {
  auto clock = ParseClock(text);
  if (!clock) {
    throw UsageError(fmt::format("{} {} is not a time of day; write HH:MM or HH:MM:SS", option,
                                 text));
  }
  return *clock;
}

int RunSearch(const SearchOptions& options) {
  Date date = Today();
  if (!options.date.empty()) {
    auto parsed = ParseDate(options.date);
    if (!parsed) {
      throw UsageError(fmt::format("{} is not a date; write YYYY-MM-DD, e.g. {}", options.date,
                                   DateText(Today())));
    }
    date = *parsed;
  }
  LogFilter filter;
  if (!options.type.empty()) filter.type = ParseLogType(options.type);
  if (options.grep.size() > kLongestGrep) {
    throw UsageError(fmt::format("--grep takes at most {} bytes of text", kLongestGrep));
  }
  filter.note = options.grep;
  if (!options.from.empty()) filter.timeFrom = LocalStamp(date, RequireClock(options.from, "--from"));
  if (!options.to.empty()) filter.timeTo = LocalStampEnd(date, RequireClock(options.to, "--to"));
  if (filter.timeFrom != 0 && filter.timeTo != 0 && filter.timeFrom > filter.timeTo) {
    throw UsageError("--from is later than --to");
  }
  filter.logNo = options.logNo;

  LibrarySession session;
  const LogPage page = ReadLogPage(date, filter, options.pageSize, options.page);
  Table table = LogTable();
  for (const DB_LOG_ITEM& item : page.rows) table.AddRow(LogRow(item));
  table.extra()["date"] = DateText(date);
  table.extra()["page"] = page.number;
  table.extra()["pages"] = page.count;
  table.extra()["pageSize"] = page.size;
  const std::string footer =
      page.count == 0 ? fmt::format("no rows on {}", DateText(date))
                      : fmt::format("page {} of {} ({} rows per page) on {}", page.number,
                                    page.count, page.size, DateText(date));
  table.Print(ParseFormat(options.format), stdout, footer);
  return 0;
}

std::atomic<bool> g_stop{false};

void OnStopSignal(int) { g_stop.store(true); }

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the sleep ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void SleepMilliseconds(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);  // EINTR: the stop flag is looked at next
}

class FollowPrinter {
 public:
  explicit FollowPrinter(Format format) : format_(format), table_(LogTable()) {
    if (format_ == Format::kCsv) table_.PrintCsvHeader(stdout);
  }
  void Print(const std::vector<DB_LOG_ITEM>& rows) {
    for (const DB_LOG_ITEM& item : rows) {
      if (format_ == Format::kTable) {
        fmt::print("{}  {:>6}  {:<7}  {}\n", ClockText(item.logTime), item.logNo,
                   LogTypeName(item.logType),
                   std::string(item.logNote, strnlen(item.logNote, sizeof item.logNote)));
      } else {
        table_.PrintRow(format_, stdout, LogRow(item));
      }
    }
    if (!rows.empty()) std::fflush(stdout);
  }
  void NewDay(const Date& day) {
    if (format_ == Format::kTable) {
      fmt::print("--- {} ---\n", DateText(day));
      std::fflush(stdout);
    }
  }

 private:
  Format format_;
  Table table_;
};

int RunFollow(const FollowOptions& options) {
  if (options.lines > kMaxRowsPerSearch) {
    throw UsageError(fmt::format("--lines takes at most {}", kMaxRowsPerSearch));
  }
  InstallStopHandlers();
  LibrarySession session;
  FollowPrinter printer(ParseFormat(options.format));
  const auto start = std::chrono::steady_clock::now();
  auto timedOut = [&] {
    if (options.timeout <= 0) return false;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() >= options.timeout;
  };

  Date day = Today();
  const std::vector<DB_LOG_ITEM> recent = ReadLastRows(day, std::max<uint32_t>(options.lines, 1));
  int64_t last = recent.empty() ? 0 : recent.back().logNo;
  if (options.lines > 0) printer.Print(recent);

  uint64_t seen = 0;  // rows that landed after follow began
  auto take = [&](const std::vector<DB_LOG_ITEM>& rows) {
    std::vector<DB_LOG_ITEM> shown = rows;
    if (options.exitAfter > 0 && seen + shown.size() > options.exitAfter) {
      shown.resize(options.exitAfter - seen);
    }
    printer.Print(shown);
    seen += shown.size();
    if (!rows.empty()) last = rows.back().logNo;
    return rows.size() == kMaxRowsPerSearch;  // more may be waiting
  };
  auto done = [&] { return options.exitAfter > 0 && seen >= options.exitAfter; };

  while (!g_stop.load() && !done()) {
    if (take(ReadLogAfter(day, last))) continue;
    const Date now = Today();
    if (!(now == day)) {
      // The old day's last rows, then the new day's file from its start.
      while (!done() && take(ReadLogAfter(day, last))) {
      }
      day = now;
      last = 0;
      printer.NewDay(day);
      continue;
    }
    if (timedOut()) break;
    SleepMilliseconds(200);
  }
  if (options.exitAfter > 0 && !done() && !g_stop.load()) {
    throw ToolError(fmt::format("only {} of {} new rows arrived within {} s", seen,
                                options.exitAfter, options.timeout));
  }
  return 0;
}

}  // namespace

void AddLogCommands(CLI::App& app, Context& context) {
  CLI::App* log = app.add_subcommand("log", "Show one day of the event log, page by page");
  log->require_subcommand(0, 1);
  auto search = std::make_shared<SearchOptions>();
  log->add_option("DATE", search->date, "Day to show, YYYY-MM-DD (default today)");
  log->add_option("--type", search->type, "Only rows of this type: system, user, network, event or N");
  log->add_option("--grep", search->grep, "Only rows whose note contains this text (% and _ are wildcards)");
  log->add_option("--from", search->from, "Only rows from this time of the day, HH:MM[:SS]");
  log->add_option("--to", search->to, "Only rows up to this time of the day, HH:MM[:SS] (inclusive)");
  log->add_option("--no", search->logNo, "Only the row with this number")->check(CLI::PositiveNumber);
  log->add_option("--page", search->page, "Page to show, counted from 1")
      ->check(CLI::Range(1u, 1000000000u))
      ->capture_default_str();
  log->add_option("--page-size", search->pageSize, "Rows per page")
      ->check(CLI::Range(1u, kMaxRowsPerSearch))
      ->capture_default_str();
  AddFormatOption(log, search->format);
  context.On(log, [search] { return RunSearch(*search); });

  CLI::App* follow = log->add_subcommand("follow", "Print today's new rows as they land, like tail -f");
  auto followOptions = std::make_shared<FollowOptions>();
  AddFormatOption(follow, followOptions->format);
  follow->add_option("--lines", followOptions->lines, "Rows of history to show first")
      ->capture_default_str();
  follow->add_option("--exit-after", followOptions->exitAfter, "End after this many new rows");
  follow->add_option("--timeout", followOptions->timeout, "End after this many seconds")
      ->check(CLI::NonNegativeNumber);
  context.On(follow, [followOptions] { return RunFollow(*followOptions); });

  AddLogWriteCommand(log, context);
}

}  // namespace dbutil
