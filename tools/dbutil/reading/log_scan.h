// Reading the event log straight from the day files, read-only and without
// the library: the rows of one day file that match a filter, in logNo order
// either way, in chunks (so that no read holds a snapshot of a file that the
// host is writing for long), with what went wrong on each day recorded.
//
// The filter is one SQL condition built here, used as the WHERE clause of a
// search and as a column of the rows that `follow` reads, so that both match
// alike:
//   note, literal     LIKE with the text's % _ \ escaped (ASCII case folded)
//   note, literal, case-sensitive   instr()
//   note, regex       a function over PCRE2 (note_regex.h; case folded
//                     unless case-sensitive)
//
// A day that cannot be read whole is reported, never shown as a short day:
// damaged (a page the scan could not read, or a file that stops before the
// rows it numbered), locked (another process held a lock beyond the wait),
// not to be read by this user, or unreadable.
//
// A damaged day counts alike everywhere: its rows are those that a walk in
// logNo order reaches from the start before the damage, and those a walk
// backwards reaches from the end (fault_text.h, ReadableRows). Once a read
// meets the damage, every read of that day (count, page, newest first,
// last number) keeps to those rows, with the warning told once.
//
// Thread-safety: a LogScan belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "reading/log_files.h"
#include "reading/note_regex.h"
#include "reading/sqlite_reader.h"

namespace dbutil {

struct NoteMatch {
  enum class Kind { kAny, kLiteral, kRegex };
  Kind kind = Kind::kAny;
  std::string text;
  bool caseSensitive = false;
};

struct LogFilter {
  std::vector<int32_t> types;  // any of them; empty: any type
  NoteMatch note;
  std::optional<STAMP64> since;  // logTime bounds, inclusive
  std::optional<STAMP64> until;
  int64_t logNo = 0;  // exact number; 0: any
};

struct LogRow {
  Date day;  // the day file the row was read from
  int64_t logNo = 0;
  STAMP64 logTime = 0;
  int32_t logType = 0;
  std::string note;
};

struct DayProblem {
  Date day;
  std::string sentence;  // "2026-12-11: damaged after row 200 (...)" (fault_text.h)
  bool serious = true;   // false: a warning that leaves the exit code alone
  std::optional<ReadFault> fault = std::nullopt;  // none for a warning
};

enum class Order { kOldestFirst, kNewestFirst };

// Returns false to stop the reading.
using RowSink = std::function<bool(const LogRow&)>;

class LogScan {
 public:
  // Reads the day files of logFolder (LogDir() for the data directory).
  // Throws UsageError when the regular expression does not compile.
  LogScan(LogFilter filter, std::string logFolder);
  ~LogScan();
  LogScan(const LogScan&) = delete;
  LogScan& operator=(const LogScan&) = delete;

  // The matching rows of the day in the order, skipping the first `skip`
  // and delivering at most `limit` (0: all). Returns the rows delivered. A
  // day without a file delivers none and is no problem.
  uint64_t ReadDay(const Date& day, Order order, uint64_t limit, uint64_t skip,
                   const RowSink& sink);

  // The number of matching rows of the day.
  uint64_t CountDay(const Date& day);

  // Every row with logNo > after, in order: the sink sees only those that
  // match, and returns false to stop after the row it was given. Returns
  // the highest logNo read (after itself when none), so that the next call
  // starts behind rows that did not match, too.
  int64_t ReadNew(const Date& day, int64_t after, const RowSink& sink);

  // The row of the day with this logNo, whatever the filter; nullopt when
  // there is none or the file cannot be read (recorded as a problem).
  std::optional<LogRow> RowAt(const Date& day, int64_t logNo);

  // The day's highest logNo (0 for an empty day or no file); nullopt when
  // the file cannot be read (recorded as a problem).
  std::optional<int64_t> LastNo(const Date& day);

  // Reads the day to its last row, as `log` would, and returns what that
  // met: how a day file that cannot be read whole is told.
  std::vector<DayProblem> Diagnose(const Date& day);

  // What can still be read of a day that a read found damaged; none for a
  // day not found damaged.
  std::optional<ReadableRows> Readable(const Date& day) const;

  // How a file of this Log folder that failed with error is told: a
  // damaged day file is read to its last row first (Diagnose), so that the
  // sentence says how far it can still be read.
  std::string TellFault(const LogFile& file, const ReadError& error);

  const std::string& folder() const { return folder_; }

  // The problems met since the last call, each day's sentence once.
  std::vector<DayProblem> TakeProblems();
  // Whether any serious problem was met since the scan began.
  bool anySerious() const { return anySerious_; }

 private:
  struct Binding;
  class Condition;

  // A span of logNo, both ends inclusive when given.
  struct Span {
    std::optional<int64_t> low;
    std::optional<int64_t> high;
  };
  // The spans of the file to read; none given for a sound file, which is
  // read whole.
  using SpanRead = std::function<void(ReadOnlyDatabase&, const std::vector<Span>*)>;
  // Sees each row of a span with whether it matches; false stops.
  using RowVisit = std::function<bool(const LogRow&, bool matches)>;

  std::unique_ptr<ReadOnlyDatabase> Open(const Date& day);
  // Runs read on the day's file (ReadOnlyDatabase::Read: opened afresh once
  // when a writer came or went), over the spans of it that can be read when
  // it is known to be damaged, and once more over those spans when this
  // read is the first to meet the damage. False when the day has no file or
  // the read failed; a failure is recorded.
  bool Read(const Date& day, const SpanRead& read);
  void Record(const Date& day, const ReadError& error);
  // How far the walks in logNo order reach in a damaged file.
  static ReadableRows Walk(ReadOnlyDatabase& db);
  std::vector<Span> SpansOf(const Date& day) const;
  // Visits the rows of a span of a damaged file in order, behind `after`
  // (exclusive) when given. A step past the span's end toward the damage
  // would meet it again, so the visit ends at the span's last row there
  // without taking that step.
  void VisitSpan(const Date& day, ReadOnlyDatabase& db, const Span& span, bool newest,
                 std::optional<int64_t> after, const RowVisit& visit);
  void Add(DayProblem problem);
  void CheckComplete(const Date& day, ReadOnlyDatabase& db);

  LogFilter filter_;
  std::string folder_;
  std::unique_ptr<NoteRegex> regex_;
  std::unique_ptr<Condition> condition_;
  std::map<Date, ReadableRows> damaged_;  // days found damaged, and what can be read
  std::vector<DayProblem> problems_;
  std::vector<std::string> told_;  // every sentence recorded, to record each once
  bool anySerious_ = false;
};

}  // namespace dbutil
