#include "commands/log_options.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log_type_option.h"
#include "base/tool_error.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/log_files.h"
#include "reading/note_regex.h"

namespace dbutil {
namespace {

ClockTime RequireClock(const std::string& text, const char* option) {
  auto clock = ParseClock(text);
  if (!clock) {
    throw UsageError(
        fmt::format("{} {} is not a time of day; write HH:MM or HH:MM:SS", option, text));
  }
  return *clock;
}

}  // namespace

void AddFilterOptions(CLI::App* command, FilterOptions& options) {
  command
      ->add_option("--type", options.types,
                   "Only rows of this type: system, user, network, event or N; several "
                   "(--type user --type 7, or --type user,7) match any of them")
      ->allow_extra_args(false)
      ->delimiter(',');
  auto* grep = command->add_option("--grep", options.grep,
                                   "Only rows whose note contains this text (taken literally)");
  auto* regex = command->add_option(
      "--regex", options.regex,
      "Only rows whose note matches this regular expression (Perl-compatible, PCRE2)");
  grep->excludes(regex);
  command->add_flag("--case-sensitive", options.caseSensitive,
                    "--grep and --regex tell upper from lower case (by default they do not)");
  command->add_option("--no", options.logNo, "Only the row with this number (in each day)")
      ->check(CLI::PositiveNumber);
}

void AddRangeOptions(CLI::App* command, RangeOptions& options) {
  command->add_option("DATE", options.date, "Day to show, YYYY-MM-DD (default today)");
  command->add_option("-S,--since", options.since,
                      "Rows from this point on, across days: YYYY-MM-DD, \"YYYY-MM-DD HH:MM\", "
                      "today, \"yesterday 08:00\", -2h, \"2 hours ago\", @SECONDS, YYYY-MM "
                      "(a month), ...");
  command->add_option("-U,--until", options.until,
                      "Rows up to this point (inclusive), same forms as --since");
  command->add_option("--from", options.from,
                      "Only rows from this time of the day, HH:MM[:SS]");
  command->add_option("--to", options.to,
                      "Only rows up to this time of the day, HH:MM[:SS] (inclusive)");
  // At once, so that every time of the command line is read in UTC.
  command->add_flag_callback(
      "--utc", [&options] { options.utc = true; ShowTimesInUtc(true); },
      "Show times in UTC, and read the times given in UTC (a DATE is still the host's local day)");
}

CLI::Option* AddFormatChoice(CLI::App* command, std::string& target,
                             const std::vector<std::string>& choices) {
  const bool cat = std::find(choices.begin(), choices.end(), "cat") != choices.end();
  return command
      ->add_option("-o,--format", target,
                   fmt::format("Output: {}{}", fmt::join(choices, ", "),
                               cat ? " (cat: the notes alone, one per line)" : ""))
      ->check(CLI::IsMember(choices))
      ->capture_default_str();
}

LogFilter FilterOf(const FilterOptions& options) {
  LogFilter filter;
  for (const std::string& type : options.types) {
    const int32_t number = ParseLogType(type);
    if (std::find(filter.types.begin(), filter.types.end(), number) == filter.types.end()) {
      filter.types.push_back(number);
    }
  }
  filter.logNo = options.logNo;
  if (!options.regex.empty()) {
    const NoteRegex compiles(options.regex, options.caseSensitive);  // told before any file is read
    filter.note = NoteMatch{NoteMatch::Kind::kRegex, options.regex, options.caseSensitive};
  } else if (!options.grep.empty()) {
    filter.note = NoteMatch{NoteMatch::Kind::kLiteral, options.grep, options.caseSensitive};
  }
  return filter;
}

namespace {

// The words of a span for footers: "from ... to ...".
std::string SpanWords(const DayRange& range) {
  return fmt::format(
      "from {} to {}",
      range.since ? LocalTimeText(*range.since, TimeStyle::kReadable) : "the first day",
      range.until ? LocalTimeText(*range.until, TimeStyle::kReadable) : "the last day");
}

}  // namespace

DayRange ResolveRange(const RangeOptions& options, WithoutRange without) {
  DayRange range;
  if (without == WithoutRange::kEveryDay && options.date.empty() && options.since.empty() &&
      options.until.empty() && options.from.empty() && options.to.empty()) {
    range.days = DayFileDates(LogDir());
    range.words = range.days.empty()
                      ? "in any day file"
                      : fmt::format("over every day file ({} to {})", DateText(range.days.front()),
                                    DateText(range.days.back()));
    return range;
  }
  const bool span = !options.since.empty() || !options.until.empty();
  if (span && !options.date.empty()) {
    throw UsageError("give DATE or --since/--until, not both");
  }
  if (span && (!options.from.empty() || !options.to.empty())) {
    throw UsageError("--from and --to are times of one DATE; with --since/--until write "
                     "the time there, e.g. --since \"2026-03-04 08:00\"");
  }
  if (span) {
    if (!options.since.empty()) range.since = RequirePointInTime(options.since, "--since", false);
    if (!options.until.empty()) range.until = RequirePointInTime(options.until, "--until", true);
    if (range.since && range.until && *range.since > *range.until) {
      throw UsageError("--since is later than --until");
    }
    const Date first = range.since ? DateOfStamp(*range.since) : Date{};
    const Date last = range.until ? DateOfStamp(*range.until) : Date{};
    for (const Date& day : DayFileDates(LogDir())) {
      if ((range.since && day < first) || (range.until && day > last)) continue;
      range.days.push_back(day);
    }
    range.words = SpanWords(range);
    return range;
  }
  Date date = Today();
  if (!options.date.empty()) {
    auto parsed = ParseDate(options.date);
    if (!parsed) {
      throw UsageError(fmt::format("{} is not a date; write YYYY-MM-DD, e.g. {}", options.date,
                                   DateText(Today())));
    }
    date = *parsed;
  }
  if (!options.from.empty()) {
    range.since = TextStampOfDay(date, RequireClock(options.from, "--from"), false);
  }
  if (!options.to.empty()) range.until = TextStampOfDay(date, RequireClock(options.to, "--to"), true);
  if (range.since && range.until && *range.since > *range.until) {
    throw UsageError("--from is later than --to");
  }
  const std::string path = DayFilePath(date);
  if (::access(path.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format("no log file for {} in {}", DateText(date), LogDir()));
  }
  range.single = date;
  range.days = {date};
  range.words = fmt::format("on {}", DateText(date));
  return range;
}

Selection Select(const FilterOptions& filterOptions, const RangeOptions& rangeOptions,
                 WithoutRange without) {
  Selection selection;
  selection.filter = FilterOf(filterOptions);  // usage errors before the files
  RequireDataFolder();
  selection.range = ResolveRange(rangeOptions, without);
  selection.filter.since = selection.range.since;
  selection.filter.until = selection.range.until;
  return selection;
}

}  // namespace dbutil
