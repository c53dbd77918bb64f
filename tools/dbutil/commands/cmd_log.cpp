// dbutil log: rows of the event log, read straight from the day files
// without starting the library: one day or a span of days (--since/--until),
// page by page, the last N (-n), or every matching row streamed (--all).
// Without a day or a span, -n and --reverse look back over every day file,
// newest first, as journalctl does; the other modes show today.
// `log follow` (cmd_log_follow.cpp) and `log write` (cmd_log_write.cpp) are
// registered here as its subcommands.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "base/word_text.h"
#include "commands/commands.h"
#include "commands/log_options.h"
#include "output/log_output.h"
#include "output/pager.h"
#include "reading/environment.h"

namespace dbutil {
namespace {

constexpr uint32_t kLargestPage = 10000;

struct SearchOptions {
  FilterOptions filter;
  RangeOptions range;
  uint32_t page = 1;
  uint32_t pageSize = 100;
  uint64_t lines = 0;
  bool all = false;
  bool reverse = false;
  bool noPager = false;
  std::string format = "table";
};

Order OrderOf(bool reverse) { return reverse ? Order::kNewestFirst : Order::kOldestFirst; }

// The days in reading order.
std::vector<Date> InOrder(std::vector<Date> days, bool reverse) {
  if (reverse) std::reverse(days.begin(), days.end());
  return days;
}

// The end of a reading: the problems it met go into the JSON document and
// to stderr after the rows; a serious one makes the exit code 1.
int Finish(LogScan& scan, LogRowWriter& writer, const std::string& footer) {
  const std::vector<DayProblem> problems = scan.TakeProblems();
  Json trailing = Json::object();
  trailing["problems"] = ProblemsJson(problems);
  writer.End(trailing, footer);
  TellProblems(problems);
  return scan.anySerious() ? 1 : 0;
}

Json Leading(const DayRange& range) {
  Json leading = Json::object();
  if (range.single) {
    leading["date"] = DateText(*range.single);
  } else {
    leading["since"] = range.since ? Json(LocalTimeText(*range.since, TimeStyle::kIso)) : Json();
    leading["until"] = range.until ? Json(LocalTimeText(*range.until, TimeStyle::kIso)) : Json();
    leading["days"] = range.days.size();
  }
  return leading;
}

int RunPage(const SearchOptions& options, const DayRange& range, LogScan& scan,
            LogRowWriter& writer) {
  const std::vector<Date> days = InOrder(range.days, options.reverse);
  std::vector<uint64_t> counts;
  uint64_t total = 0;
  for (const Date& day : days) {
    counts.push_back(scan.CountDay(day));
    total += counts.back();
  }
  const uint64_t pages = (total + options.pageSize - 1) / options.pageSize;
  if (options.page > 1 && options.page > pages) {
    if (pages == 0) {
      throw ToolError(fmt::format("there is no page {}: no rows match {}", options.page,
                                  range.words));
    }
    throw ToolError(fmt::format("there is no page {}: {} has {} of {}", options.page,
                                range.words, Counted(pages, "page"),
                                Counted(options.pageSize, "row")));
  }
  Json leading = Leading(range);
  leading["page"] = pages == 0 ? 0 : options.page;
  leading["pages"] = pages;
  leading["pageSize"] = options.pageSize;
  writer.Begin(leading, total > 0);
  uint64_t skip = static_cast<uint64_t>(options.page - 1) * options.pageSize;
  uint64_t left = options.pageSize;
  for (size_t i = 0; i < days.size() && left > 0; ++i) {
    if (skip >= counts[i]) {
      skip -= counts[i];
      continue;
    }
    left -= scan.ReadDay(days[i], OrderOf(options.reverse), left, skip, [&](const LogRow& row) {
      writer.Row(row);
      return true;
    });
    skip = 0;
  }
  return Finish(scan, writer,
                pages == 0 ? fmt::format("no rows {}", range.words)
                           : fmt::format("page {} of {} ({} per page) {}", options.page, pages,
                                         Counted(options.pageSize, "row"), range.words));
}

int RunAll(const SearchOptions& options, const DayRange& range, LogScan& scan,
           LogRowWriter& writer) {
  writer.Begin(Leading(range));
  for (const Date& day : InOrder(range.days, options.reverse)) {
    scan.ReadDay(day, OrderOf(options.reverse), 0, 0, [&](const LogRow& row) {
      writer.Row(row);
      return true;
    });
  }
  return Finish(scan, writer,
                fmt::format("{} {}", Counted(writer.rows(), "row"), range.words));
}

int RunLast(const SearchOptions& options, const DayRange& range, LogScan& scan,
            LogRowWriter& writer) {
  // Newest days first until enough rows are found; shown oldest first
  // unless --reverse.
  std::vector<LogRow> rows;
  for (auto day = range.days.rbegin(); day != range.days.rend() && rows.size() < options.lines;
       ++day) {
    scan.ReadDay(*day, Order::kNewestFirst, options.lines - rows.size(), 0,
                 [&](const LogRow& row) {
                   rows.push_back(row);
                   return true;
                 });
  }
  if (!options.reverse) std::reverse(rows.begin(), rows.end());
  writer.Begin(Leading(range));
  for (const LogRow& row : rows) writer.Row(row);
  return Finish(scan, writer,
                fmt::format("the last {} {}", Counted(rows.size(), "row"), range.words));
}

int RunSearch(const SearchOptions& options, CLI::App* command) {
  const bool paging = command->count("--page") > 0 || command->count("--page-size") > 0;
  if (options.all && options.lines > 0) throw UsageError("give --all or -n/--lines, not both");
  if (paging && (options.all || options.lines > 0)) {
    throw UsageError("--page and --page-size choose a page; leave them out with --all or -n");
  }
  // A mistyped command of log stands where a DATE may.
  const std::vector<std::string> commands = {"follow", "write"};
  if (!options.range.date.empty() && !ParseDate(options.range.date)) {
    if (const auto meant = ClosestWord(options.range.date, commands)) {
      throw UsageError(fmt::format("\"{}\" is neither a date nor a command of 'dbutil log'; did "
                                   "you mean {}?",
                                   options.range.date, *meant));
    }
  }
  // The last rows and the newest first come from every day, as journalctl's.
  const WithoutRange without =
      options.lines > 0 || options.reverse ? WithoutRange::kEveryDay : WithoutRange::kToday;
  const Selection selection = Select(options.filter, options.range, without);
  LogScan scan(selection.filter, LogDir());
  Pager pager(!options.noPager);
  LogRowWriter writer(ParseFormat(options.format), stdout);
  if (options.all) return RunAll(options, selection.range, scan, writer);
  if (options.lines > 0) return RunLast(options, selection.range, scan, writer);
  return RunPage(options, selection.range, scan, writer);
}

}  // namespace

void AddLogCommands(CLI::App& app, Context& context) {
  CLI::App* log = app.add_subcommand(
      "log", "Show the event log: one day or a span of days, page by page, the last rows or all");
  log->require_subcommand(0, 1);
  auto search = std::make_shared<SearchOptions>();
  AddRangeOptions(log, search->range);
  AddFilterOptions(log, search->filter);
  log->add_option("--page", search->page, "Page to show, counted from 1")
      ->check(CLI::Range(1u, 1000000000u))
      ->capture_default_str();
  log->add_option("--page-size", search->pageSize, "Rows per page")
      ->check(CLI::Range(1u, kLargestPage))
      ->capture_default_str();
  log->add_option("-n,--lines", search->lines,
                  "Only the last N matching rows (of every day file unless a day or span is given)")
      ->check(CLI::PositiveNumber);
  log->add_flag("--all", search->all, "Every matching row, streamed, without pages");
  log->add_flag("-r,--reverse", search->reverse,
                "Newest rows first (of every day file unless a day or span is given)");
  log->add_flag("--no-pager", search->noPager, "Do not page the output on a terminal");
  AddFormatChoice(log, search->format, {"table", "csv", "json", "jsonl", "cat"});
  context.On(log, [search, log] { return RunSearch(*search, log); });

  // follow shares the filter, and refuses what the log command's range and
  // modes would ask of it.
  AddLogFollowCommand(log, context, std::shared_ptr<FilterOptions>(search, &search->filter),
                      [search, log] {
                        return search->range.any() || search->all || search->reverse ||
                               search->lines > 0 || log->count("--page") > 0 ||
                               log->count("--page-size") > 0;
                      });
  AddLogWriteCommand(log, context);
}

}  // namespace dbutil
