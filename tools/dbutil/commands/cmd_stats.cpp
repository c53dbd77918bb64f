// dbutil stats: how many rows match, per hour, per type or per day, with a
// bar for each so that a burst (an alarm storm at 03:10) shows at a glance.
// Read-only, like `log`, with the same filters and range.
//
// Buckets that stand far above the others (at least three times the median
// of the buckets with rows, and at least 10 rows) are marked.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/clock_fields.h"
#include "base/log_type_option.h"
#include "base/tool_error.h"
#include "base/word_text.h"
#include "commands/commands.h"
#include "commands/log_options.h"
#include "output/log_output.h"
#include "output/output.h"
#include "output/pager.h"
#include "output/terminal.h"
#include "reading/environment.h"

namespace dbutil {
namespace {

constexpr STAMP64 kHour = 3600LL * 1000000;
constexpr STAMP64 kSecond = 1000000;
constexpr double kOutlierFactor = 3.0;
constexpr uint64_t kOutlierFloor = 10;

struct StatsOptions {
  FilterOptions filter;
  RangeOptions range;
  std::string by = "hour";
  bool noPager = false;
  std::string format = "table";
};

struct Bucket {
  std::string label;
  Json start;  // the bucket's first moment (hour, day) or its type number
  uint64_t rows = 0;
  bool outlier = false;
};

// The start of the hour of a stamp: the local hour, or the UTC hour under
// --utc.
STAMP64 HourOf(STAMP64 stamp) {
  // Rounded down to a whole unit; a stamp at the ends of the 64-bit range,
  // whose unit would start outside it, stays as it is.
  const auto floor = [](STAMP64 value, STAMP64 unit) {
    STAMP64 units = value / unit;
    if (value % unit < 0) --units;
    STAMP64 floored = 0;
    return __builtin_mul_overflow(units, unit, &floored) ? value : floored;
  };
  const STAMP64 offset =
      TimesInUtc() ? 0
                   : static_cast<STAMP64>(LocalOffsetAt(floor(stamp, kSecond) / kSecond)) * kSecond;
  STAMP64 local = 0;
  if (__builtin_add_overflow(stamp, offset, &local)) return floor(stamp, kHour);
  return floor(local, kHour) - offset;
}

bool Utf8Terminal() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string text(value);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return false;
}

// A bar of `width` cells for rows out of most: whole blocks and an eighth
// block on a UTF-8 terminal, '#' elsewhere.
std::string Bar(uint64_t rows, uint64_t most, size_t width, bool blocks) {
  if (most == 0 || rows == 0) return "";
  const double cells = static_cast<double>(rows) * static_cast<double>(width) /
                       static_cast<double>(most);
  if (!blocks) return std::string(std::max<size_t>(1, static_cast<size_t>(cells + 0.5)), '#');
  static const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
  const auto whole = static_cast<size_t>(cells);
  const auto eighth = static_cast<size_t>((cells - static_cast<double>(whole)) * 8);
  std::string bar;
  for (size_t i = 0; i < whole; ++i) bar += "█";
  bar += kEighths[eighth];
  if (bar.empty()) bar = "▏";  // a bucket with rows never looks empty
  return bar;
}

void MarkOutliers(std::vector<Bucket>& buckets) {
  std::vector<uint64_t> counts;
  for (const Bucket& bucket : buckets) {
    if (bucket.rows > 0) counts.push_back(bucket.rows);
  }
  if (counts.size() < 3) return;  // nothing to stand out against
  std::sort(counts.begin(), counts.end());
  const double median = static_cast<double>(counts[counts.size() / 2]);
  for (Bucket& bucket : buckets) {
    bucket.outlier = bucket.rows >= kOutlierFloor &&
                     static_cast<double>(bucket.rows) >= kOutlierFactor * median;
  }
}

std::vector<Bucket> ByHour(const DayRange& range, LogScan& scan) {
  std::map<STAMP64, uint64_t> counts;
  for (const Date& day : range.days) {
    scan.ReadDay(day, Order::kOldestFirst, 0, 0, [&](const LogRow& row) {
      ++counts[HourOf(row.logTime)];
      return true;
    });
  }
  // Every hour from the first to the last, so that a quiet hour shows as 0;
  // a single day shows all of its hours. Rows far from the others (stamps of
  // another date, kept in the day file they were written into) would make
  // that span too long to list: then only the hours with rows are listed, so
  // that every row is still counted.
  constexpr size_t kMostHoursFilled = 24 * 400;
  STAMP64 first = counts.empty() ? 0 : counts.begin()->first;
  STAMP64 last = counts.empty() ? -1 : counts.rbegin()->first;
  if (range.single) {
    const STAMP64 dayFirst = HourOf(LocalStamp(*range.single, ClockTime{}));
    const STAMP64 dayLast = HourOf(LocalStampEnd(*range.single, ClockTime{23, 59, 59, true}));
    for (STAMP64 hour = dayFirst; hour <= dayLast; hour = HourOf(hour + kHour + kHour / 2)) {
      counts.try_emplace(hour, 0);
    }
    first = std::min(first, dayFirst);
    last = std::max(last, dayLast);
  }
  const bool fill = last < first || static_cast<uint64_t>(last / kHour - first / kHour) <= kMostHoursFilled;
  std::vector<Bucket> buckets;
  const auto add = [&](STAMP64 hour, uint64_t rows) {
    const std::string full = LocalTimeText(hour, TimeStyle::kReadable);  // 2026-03-04 03:00:...
    const size_t clock = full.find(' ') + 1;  // years past 9999 have more digits
    const bool sameDay = range.single && TextDateOfStamp(hour) == *range.single;
    Bucket bucket;
    bucket.label = sameDay ? full.substr(clock, 5) : full.substr(0, clock + 5);
    bucket.start = LocalTimeText(hour, TimeStyle::kIso);
    bucket.rows = rows;
    buckets.push_back(std::move(bucket));
  };
  if (fill) {
    for (STAMP64 hour = first; hour <= last; hour = HourOf(hour + kHour + kHour / 2)) {
      auto found = counts.find(hour);
      add(hour, found == counts.end() ? 0 : found->second);
    }
  } else {
    for (const auto& [hour, rows] : counts) add(hour, rows);
  }
  return buckets;
}

std::vector<Bucket> ByType(const DayRange& range, LogScan& scan) {
  std::map<int32_t, uint64_t> counts;
  for (const Date& day : range.days) {
    scan.ReadDay(day, Order::kOldestFirst, 0, 0, [&](const LogRow& row) {
      ++counts[row.logType];
      return true;
    });
  }
  std::vector<Bucket> buckets;
  for (const auto& [type, rows] : counts) {
    buckets.push_back(Bucket{LogTypeName(type), type, rows, false});
  }
  return buckets;
}

std::vector<Bucket> ByDay(const DayRange& range, LogScan& scan) {
  std::vector<Bucket> buckets;
  for (const Date& day : range.days) {
    buckets.push_back(Bucket{DateText(day), DateText(day), scan.CountDay(day), false});
  }
  return buckets;
}

void PrintTable(const std::vector<Bucket>& buckets, const std::string& by,
                const std::string& words) {
  const bool colour = UseColour(stdout);
  const bool blocks = IsTerminal(stdout) && Utf8Terminal();
  size_t labelWidth = by.size();
  uint64_t most = 0;
  uint64_t total = 0;
  for (const Bucket& bucket : buckets) {
    labelWidth = std::max(labelWidth, DisplayWidth(TerminalSafe(bucket.label)));
    most = std::max(most, bucket.rows);
    total += bucket.rows;
  }
  const size_t countWidth = std::max<size_t>(4, fmt::format("{}", most).size());
  const int columns = TerminalColumns();
  const size_t used = labelWidth + countWidth + 4 + 24;  // the marker's room
  const size_t barWidth = columns > static_cast<int>(used) + 10 ? columns - used : 10;
  std::string title = by;
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  fmt::print("{}\n", Styled(fmt::format("{:<{}}  {:>{}}", title, labelWidth, "Rows", countWidth),
                            Style::kBold, colour));
  const Bucket* busiest = nullptr;
  for (const Bucket& bucket : buckets) {
    if (busiest == nullptr || bucket.rows > busiest->rows) busiest = &bucket;
    std::string bar = Bar(bucket.rows, most, barWidth, blocks);
    std::string marker;
    if (bucket.outlier) {
      bar = Styled(bar, Style::kRed, colour);
      marker = "  << far above the rest";
    }
    const std::string line = fmt::format("{:<{}}  {:>{}}", TerminalSafe(bucket.label),
                                         labelWidth, bucket.rows, countWidth);
    fmt::print("{}{}{}{}\n", line, bar.empty() ? "" : "  ", bar, marker);
  }
  const std::string summary =
      busiest == nullptr || total == 0
          ? fmt::format("no rows {}", words)
          : fmt::format("{} {}; the most in {} ({})", Counted(total, "row"), words,
                        TerminalSafe(busiest->label), busiest->rows);
  fmt::print("{}\n", Styled(summary, Style::kDim, colour));
}

int RunStats(const StatsOptions& options) {
  const Selection selection = Select(options.filter, options.range);
  const DayRange& range = selection.range;
  LogScan scan(selection.filter, LogDir());
  std::vector<Bucket> buckets = options.by == "type" ? ByType(range, scan)
                                : options.by == "day" ? ByDay(range, scan)
                                                      : ByHour(range, scan);
  MarkOutliers(buckets);
  const std::vector<DayProblem> problems = scan.TakeProblems();
  {
    Pager pager(!options.noPager);
    const Format format = ParseFormat(options.format);
    if (format == Format::kTable) {
      PrintTable(buckets, options.by, range.words);
    } else if (format == Format::kCsv) {
      fmt::print("{},start,rows,outlier\n", options.by);
      for (const Bucket& bucket : buckets) {
        fmt::print("{},{},{},{}\n", CsvTextField(bucket.label),
                   bucket.start.is_string() ? bucket.start.get<std::string>()
                                            : bucket.start.dump(),
                   bucket.rows, bucket.outlier ? "yes" : "no");
      }
    } else {
      Json document = Json::object();
      document["by"] = options.by;
      uint64_t total = 0;
      document["buckets"] = Json::array();
      for (const Bucket& bucket : buckets) {
        total += bucket.rows;
        document["buckets"].push_back(
            {{"bucket", bucket.label}, {"start", bucket.start}, {"rows", bucket.rows},
             {"outlier", bucket.outlier}});
      }
      document["total"] = total;
      document["problems"] = ProblemsJson(problems);
      fmt::print("{}\n", document.dump(2, ' ', false, Json::error_handler_t::replace));
    }
  }
  TellProblems(problems);
  return scan.anySerious() ? 1 : 0;
}

}  // namespace

void AddStatsCommand(CLI::App& app, Context& context) {
  CLI::App* stats = app.add_subcommand(
      "stats", "Count the rows of the log per hour, type or day, with a bar chart");
  auto options = std::make_shared<StatsOptions>();
  AddRangeOptions(stats, options->range);
  AddFilterOptions(stats, options->filter);
  stats->add_option("--by", options->by, "Count per hour, type or day")
      ->check(CLI::IsMember({"hour", "type", "day"}))
      ->capture_default_str();
  stats->add_flag("--no-pager", options->noPager, "Do not page the output on a terminal");
  AddFormatChoice(stats, options->format, {"table", "csv", "json"});
  context.On(stats, [options] { return RunStats(*options); });
}

}  // namespace dbutil
