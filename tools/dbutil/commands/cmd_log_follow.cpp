// dbutil log follow: the rows of the day files as they land, like tail -f,
// read-only and without starting the library. The filters of `log` apply
// alike; a date or range cannot, and is refused.
//
// Where it starts: the last N matching rows of the newest days (history),
// then every row that lands after the start; or, with --after CURSOR (or
// the cursor in --cursor-file), every matching row behind the cursor, day
// file by day file, then on as rows land. Each row carries its cursor, so a
// reader that stores the last one resumes with no gap and no repeat.
//
// Every day file is followed (reading/day_follower.h): rows that land late
// in an earlier day's file are shown too, however long after midnight.
//
// It ends cleanly: on SIGTERM or Ctrl-C after the line being written (exit
// 0), when the reader of a pipe goes away (exit 0), and after --exit-after
// rows or --timeout seconds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/stop_signal.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "commands/log_options.h"
#include "output/log_output.h"
#include "reading/data_folder.h"
#include "reading/day_follower.h"
#include "reading/environment.h"
#include "reading/log_files.h"

namespace dbutil {
namespace {

// How often the cursor file is written while rows stream: each write is
// synced, and a cursor behind by this much costs only repeats after a crash.
constexpr auto kCursorFileInterval = std::chrono::milliseconds(200);

struct FollowOptions {
  std::string format = "table";
  uint64_t lines = 10;
  std::string after;
  std::string cursorFile;
  uint64_t exitAfter = 0;
  double timeout = 0;
};

// The reader of stdout went away (a closed pipe): the stream ends there.
struct ReaderGone {};

void Flush(std::FILE* out) {
  if (std::fflush(out) == 0) return;
  if (errno == EPIPE) throw ReaderGone{};
  throw ToolError(fmt::format("cannot write the rows: {}", std::strerror(errno)));
}

// The last `count` matching rows up to the starting point (each day's rows
// up to its position), oldest first.
std::vector<LogRow> History(LogScan& scan, const std::map<Date, int64_t>& positions,
                            uint64_t count) {
  std::vector<LogRow> rows;
  for (auto day = positions.rbegin(); day != positions.rend() && rows.size() < count; ++day) {
    if (day->first > Today()) continue;  // items the host stamped ahead
    scan.ReadDay(day->first, Order::kNewestFirst, 0, 0, [&](const LogRow& row) {
      if (row.logNo > day->second) return true;  // landed after the start: shown as new
      rows.push_back(row);
      return rows.size() < count;
    });
  }
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::string ReadCursorFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "";
    throw ToolError(fmt::format("cannot read the cursor file {}: {}", path, std::strerror(errno)));
  }
  char buffer[256];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got < 0) {
    throw ToolError(fmt::format("cannot read the cursor file {}: {}", path, std::strerror(errno)));
  }
  std::string text(buffer, static_cast<size_t>(got));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Written aside, synced and renamed over the file, so that it always holds
// one whole cursor.
void WriteCursorFile(const std::string& path, const std::string& cursor) {
  const std::string aside = fmt::format("{}.{}.tmp", path, ::getpid());
  const std::string line = cursor + "\n";
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            ::fsync(fd) == 0;
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (ok && ::rename(aside.c_str(), path.c_str()) == 0) return;
  const int why = ok ? errno : saved;
  ::unlink(aside.c_str());
  throw ToolError(fmt::format("cannot write the cursor file {}: {}", path, std::strerror(why)));
}

int RunFollow(const FollowOptions& options, const FilterOptions& filterOptions,
              bool parentAsksMore) {
  if (parentAsksMore) {
    throw UsageError(
        "follow shows the rows as they land: a date, --since/--until, --from/--to, a page, "
        "--all, --reverse or -n of the log command cannot apply; give the filters and "
        "-n/--lines after 'follow', or use 'dbutil log --since ...' for the past");
  }
  std::string afterText = options.after;
  std::string afterSource = "--after";
  if (!options.cursorFile.empty()) {
    if (std::string stored = ReadCursorFile(options.cursorFile); !stored.empty()) {
      afterText = stored;
      afterSource = "the cursor file " + options.cursorFile;
    }
  }
  std::optional<Cursor> after;
  if (!afterText.empty()) {
    after = ParseCursor(afterText);
    if (!after) {
      throw UsageError(fmt::format(
          "{} holds \"{}\", which is not a cursor; a cursor reads DAY:NO:CHECK as the rows "
          "show it, e.g. {}:25:9f3a01c2 (or DAY:NO)",
          afterSource, afterText, DateText(Today())));
    }
  }
  const LogFilter filter = FilterOf(filterOptions);
  RequireDataFolder();
  LogScan scan(filter, LogDir());
  if (after) CheckCursor(scan, *after, DateOfStamp(NowStamp()));
  InstallStreamStopHandlers();
  const Format format = ParseFormat(options.format) == Format::kJson
                            ? Format::kJsonl  // a stream has no end to close a document at
                            : ParseFormat(options.format);
  LogRowWriter writer(format, stdout);

  // Days before the cursor's, and every day without a cursor, go on from
  // their last row at the start; the cursor's day from the cursor; later
  // days, and day files that appear later, from their first row.
  DayFollower follower(scan, LogDir(), [&](const Date& day, bool existedAtStart) -> int64_t {
    if (after && day == after->day) return after->logNo;
    if (after && day > after->day) return 0;
    return existedAtStart ? scan.LastNo(day).value_or(0) : 0;
  });

  uint64_t counted = 0;  // rows shown since the starting point
  std::string lastCursor;
  auto lastCursorWrite = std::chrono::steady_clock::time_point{};
  std::string written;  // the cursor in the file
  auto done = [&] { return options.exitAfter > 0 && counted >= options.exitAfter; };
  auto keepCursor = [&](bool now) {
    if (options.cursorFile.empty() || lastCursor.empty() || lastCursor == written) return;
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - lastCursorWrite < kCursorFileInterval) return;
    WriteCursorFile(options.cursorFile, lastCursor);
    written = lastCursor;
    lastCursorWrite = at;
  };

  const auto start = std::chrono::steady_clock::now();
  auto timedOut = [&] {
    if (options.timeout <= 0) return false;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() >= options.timeout;
  };
  try {
    writer.Begin(Json::object(), format == Format::kCsv);
    if (!after && options.lines > 0) {
      for (const LogRow& row : History(scan, follower.positions(), options.lines)) {
        writer.Row(row);
        lastCursor = CursorOf(row);
      }
    }
    Flush(stdout);
    TellProblems(scan.TakeProblems());
    while (!StopRequested() && !done()) {
      follower.ReadDue([&](const LogRow& row) {
        writer.Row(row);
        lastCursor = CursorOf(row);
        ++counted;
        return !done() && !StopRequested();
      });
      Flush(stdout);
      keepCursor(false);
      TellProblems(scan.TakeProblems());
      if (done() || timedOut()) break;
      follower.Wait(std::chrono::milliseconds(1000));
    }
    writer.End(Json::object(), "");
    Flush(stdout);
  } catch (const ReaderGone&) {
    keepCursor(true);
    return 0;  // like a stop signal: what was written is whole
  } catch (const std::system_error& error) {
    if (error.code().value() == EPIPE) {
      keepCursor(true);
      return 0;
    }
    throw ToolError(fmt::format("cannot write the rows: {}", error.code().message()));
  }
  keepCursor(true);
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
      "Start behind this cursor (DAY:NO:CHECK, as the rows show it), with every row after it");
  afterOption->excludes(follow->get_option("--lines"));
  follow->add_option("--cursor-file", options->cursorFile,
                     "Start behind the cursor in this file when it holds one, and keep the "
                     "cursor of the last row written out in it");
  follow->add_option("--exit-after", options->exitAfter, "End after this many new rows");
  follow->add_option("--timeout", options->timeout, "End after this many seconds")
      ->check(CLI::NonNegativeNumber);
  context.On(follow, [options, filter, parentAsksMore] {
    return RunFollow(*options, *filter, parentAsksMore());
  });
}

}  // namespace dbutil
