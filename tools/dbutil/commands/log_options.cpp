#include "commands/log_options.h"

#include <unistd.h>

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
  command->add_option("--type", options.type,
                      "Only rows of this type: system, user, network, event or N");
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
  command->add_option("--since", options.since,
                      "Rows from this point on, across days: YYYY-MM-DD, \"YYYY-MM-DD HH:MM\", "
                      "today, yesterday, -2h, -14d, ...");
  command->add_option("--until", options.until,
                      "Rows up to this point (inclusive), same forms as --since");
  command->add_option("--from", options.from,
                      "Only rows from this time of the day, HH:MM[:SS]");
  command->add_option("--to", options.to,
                      "Only rows up to this time of the day, HH:MM[:SS] (inclusive)");
}

CLI::Option* AddFormatChoice(CLI::App* command, std::string& target,
                             const std::vector<std::string>& choices) {
  return command
      ->add_option("--format", target, fmt::format("Output: {}", fmt::join(choices, ", ")))
      ->check(CLI::IsMember(choices))
      ->capture_default_str();
}

LogFilter FilterOf(const FilterOptions& options) {
  LogFilter filter;
  if (!options.type.empty()) filter.type = ParseLogType(options.type);
  filter.logNo = options.logNo;
  if (!options.regex.empty()) {
    const NoteRegex compiles(options.regex, options.caseSensitive);  // told before any file is read
    filter.note = NoteMatch{NoteMatch::Kind::kRegex, options.regex, options.caseSensitive};
  } else if (!options.grep.empty()) {
    filter.note = NoteMatch{NoteMatch::Kind::kLiteral, options.grep, options.caseSensitive};
  }
  return filter;
}

DayRange ResolveRange(const RangeOptions& options) {
  DayRange range;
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
    range.words = fmt::format(
        "from {} to {}",
        range.since ? LocalTimeText(*range.since, TimeStyle::kReadable) : "the first day",
        range.until ? LocalTimeText(*range.until, TimeStyle::kReadable) : "the last day");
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
  if (!options.from.empty()) range.since = LocalStamp(date, RequireClock(options.from, "--from"));
  if (!options.to.empty()) range.until = LocalStampEnd(date, RequireClock(options.to, "--to"));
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

Selection Select(const FilterOptions& filterOptions, const RangeOptions& rangeOptions) {
  Selection selection;
  selection.filter = FilterOf(filterOptions);  // usage errors before the files
  RequireDataFolder();
  selection.range = ResolveRange(rangeOptions);
  selection.filter.since = selection.range.since;
  selection.filter.until = selection.range.until;
  return selection;
}

}  // namespace dbutil
