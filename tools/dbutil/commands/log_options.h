// The options that choose rows of the event log, shared by `log`,
// `log follow` and `stats` so that a filter means the same in each:
//   filter  --type (several are OR'ed), --grep TEXT (literal) or --regex RE,
//           --case-sensitive, --no N
//   range   DATE, or -S/--since and -U/--until (points in time, across
//           days); and --from/--to, times of the one day; --utc (times read
//           and shown in UTC)
//
// Thread-safety: built and used on the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "reading/log_scan.h"

namespace dbutil {

struct FilterOptions {
  std::vector<std::string> types;
  std::string grep;
  std::string regex;
  bool caseSensitive = false;
  int64_t logNo = 0;
};

struct RangeOptions {
  std::string date;
  std::string since;
  std::string until;
  std::string from;
  std::string to;
  bool utc = false;

  // Whether a day or a span is asked for (--utc asks for neither).
  bool any() const {
    return !date.empty() || !since.empty() || !until.empty() || !from.empty() || !to.empty();
  }
};

// The days to read and the bounds on logTime.
struct DayRange {
  std::vector<Date> days;  // ascending; only days whose file is in place
  std::optional<STAMP64> since;
  std::optional<STAMP64> until;
  std::optional<Date> single;  // a DATE (or today): a missing file is an error
  std::string words;           // "on 2026-03-04", "from ... to ..."
};

void AddFilterOptions(CLI::App* command, FilterOptions& options);
void AddRangeOptions(CLI::App* command, RangeOptions& options);
// --format with the choices given; `target` keeps the default.
CLI::Option* AddFormatChoice(CLI::App* command, std::string& target,
                             const std::vector<std::string>& choices);

// The filter of the options (without time bounds). Throws UsageError, also
// for a --regex that does not compile.
LogFilter FilterOf(const FilterOptions& options);

// What a command reads when no day and no span is given: today, or every
// day file (as `log -n` and `log --reverse` do, like journalctl).
enum class WithoutRange { kToday, kEveryDay };

// Resolves the range against the Log folder. Throws UsageError for a wrong
// value and ToolError when a single day has no file.
DayRange ResolveRange(const RangeOptions& options, WithoutRange without = WithoutRange::kToday);

// What a reading command reads: the filter, the data folder required, the
// range resolved and its bounds put into the filter.
struct Selection {
  LogFilter filter;
  DayRange range;
};
Selection Select(const FilterOptions& filter, const RangeOptions& range,
                 WithoutRange without = WithoutRange::kToday);

}  // namespace dbutil
