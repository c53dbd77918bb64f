// dbutil log follow: the rows of the day files as they land, like tail -f,
// read-only and without starting the library. The filters of `log` apply
// alike; a date or range cannot, and is refused.
//
// Where it starts: the last N matching rows of the newest days (history),
// then every row that lands after the newest row that was there at the
// start; or, with --after CURSOR, every matching row behind the cursor, day
// file by day file, then on as rows land. Each row carries its cursor, so a
// shipper that stores the last one resumes with no gap and no repeat.
//
// It watches today's file; at midnight it moves to the new day's file and
// keeps watching the old one for a while, since the host's writer may still
// put rows stamped before midnight into it.
#include <time.h>

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/stop_signal.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "commands/log_options.h"
#include "output/log_output.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/log_files.h"

namespace dbutil {
namespace {

constexpr long kPollMs = 200;
// How long a day's file is still watched after the date has moved on.
constexpr STAMP64 kGraceMicros = 10LL * 60 * 1000000;

struct FollowOptions {
  std::string format = "table";
  uint64_t lines = 10;
  std::string after;
  uint64_t exitAfter = 0;
  double timeout = 0;
};

void SleepMilliseconds(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  // A stop signal ends the sleep at once (EINTR); the loop looks at the
  // flag next.
  nanosleep(&pause, nullptr);
}

// The last `count` matching rows up to the starting point (today's rows up
// to todayLast), oldest first.
std::vector<LogRow> History(LogScan& scan, const Date& today, int64_t todayLast,
                            uint64_t count) {
  std::vector<LogRow> rows;
  std::vector<Date> days;
  for (const Date& day : DayFileDates(LogDir())) {
    if (day <= today) days.push_back(day);
  }
  for (auto day = days.rbegin(); day != days.rend() && rows.size() < count; ++day) {
    scan.ReadDay(*day, Order::kNewestFirst, 0, 0, [&](const LogRow& row) {
      if (*day == today && row.logNo > todayLast) return true;  // lands "new" below
      rows.push_back(row);
      return rows.size() < count;
    });
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

int RunFollow(const FollowOptions& options, const FilterOptions& filterOptions,
              bool parentAsksMore) {
  if (parentAsksMore) {
    throw UsageError(
        "follow shows the rows as they land: a date, --since/--until, --from/--to, a page, "
        "--all, --reverse or -n of the log command cannot apply; give the filters and "
        "-n/--lines after 'follow', or use 'dbutil log --since ...' for the past");
  }
  std::optional<Cursor> after;
  if (!options.after.empty()) {
    after = ParseCursor(options.after);
    if (!after) {
      throw UsageError(fmt::format("--after {} is not a cursor; write DATE:NO as the rows "
                                   "show it, e.g. {}",
                                   options.after, CursorText(Today(), 25)));
    }
  }
  const LogFilter filter = FilterOf(filterOptions);
  RequireDataFolder();
  LogScan scan(filter, LogDir());
  InstallStopHandlers();
  const Format format = ParseFormat(options.format) == Format::kJson
                            ? Format::kJsonl  // a stream has no end to close a document at
                            : ParseFormat(options.format);
  LogRowWriter writer(format, stdout);
  writer.Begin(Json::object(), format == Format::kCsv);

  uint64_t counted = 0;  // rows shown since the starting point
  auto done = [&] { return options.exitAfter > 0 && counted >= options.exitAfter; };
  auto show = [&](const LogRow& row) {
    if (done()) return false;
    writer.Row(row);
    ++counted;
    return true;
  };

  // Each watched day with the highest logNo read from it.
  std::map<Date, int64_t> watched;
  std::map<Date, STAMP64> watchedUntil;  // days the date has moved past
  Date current = DateOfStamp(NowStamp());
  if (after) {
    for (const Date& day : DayFileDates(LogDir())) {
      if (day < after->day || day > current) continue;
      watched[day] = scan.ReadNew(day, day == after->day ? after->logNo : 0, show);
      if (day < current) watchedUntil[day] = NowStamp() + kGraceMicros;
    }
    if (after->day == current && watched.count(current) == 0) watched[current] = after->logNo;
    if (watched.count(current) == 0) watched[current] = 0;
  } else {
    const int64_t todayLast = scan.LastNo(current).value_or(0);
    watched[current] = todayLast;
    if (options.lines > 0) {
      for (const LogRow& row : History(scan, current, todayLast, options.lines)) writer.Row(row);
    }
  }
  std::fflush(stdout);
  TellProblems(scan.TakeProblems());

  const auto start = std::chrono::steady_clock::now();
  auto timedOut = [&] {
    if (options.timeout <= 0) return false;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() >= options.timeout;
  };
  while (!StopRequested() && !done()) {
    for (auto& [day, last] : watched) last = scan.ReadNew(day, last, show);
    std::fflush(stdout);
    TellProblems(scan.TakeProblems());
    if (done()) break;
    const STAMP64 now = NowStamp();
    const Date today = DateOfStamp(now);
    if (today != current) {
      watchedUntil[current] = now + kGraceMicros;
      current = today;
      watched.try_emplace(current, 0);
      continue;  // the new day's rows at once
    }
    for (auto it = watchedUntil.begin(); it != watchedUntil.end();) {
      if (it->second <= now) {
        watched.erase(it->first);
        it = watchedUntil.erase(it);
      } else {
        ++it;
      }
    }
    if (timedOut()) break;
    SleepMilliseconds(kPollMs);
  }
  writer.End(Json::object(), "");
  if (options.exitAfter > 0 && !done() && !StopRequested()) {
    throw ToolError(fmt::format("only {} of {} new rows arrived within {} s", counted,
                                options.exitAfter, options.timeout));
  }
  return scan.anySerious() ? 1 : 0;
}

}  // namespace

void AddLogFollowCommand(CLI::App* log, Context& context, std::shared_ptr<FilterOptions> filter,
                         std::function<bool()> parentAsksMore) {
  CLI::App* follow =
      log->add_subcommand("follow", "Print new rows as they land, like tail -f (read-only)");
  auto options = std::make_shared<FollowOptions>();
  AddFilterOptions(follow, *filter);
  AddFormatChoice(follow, options->format, {"table", "csv", "json", "jsonl", "cat"});
  follow->add_option("-n,--lines", options->lines, "Rows of history to show first")
      ->capture_default_str();
  auto* afterOption = follow->add_option(
      "--after", options->after,
      "Start behind this cursor (DATE:NO, as the rows show it), with every row after it");
  afterOption->excludes(follow->get_option("--lines"));
  follow->add_option("--exit-after", options->exitAfter, "End after this many new rows");
  follow->add_option("--timeout", options->timeout, "End after this many seconds")
      ->check(CLI::NonNegativeNumber);
  context.On(follow, [options, filter, parentAsksMore] {
    return RunFollow(*options, *filter, parentAsksMore());
  });
}

}  // namespace dbutil
