/*
 * Builds one SQL condition from a filter and runs it against a day's file in chunks of rows. Each
 * public read goes through Read, which opens the file, hands the connection to a callback and
 * turns a ReadError into a recorded problem. On the first damage of a day, Read measures the
 * readable rows with Walk, keeps them in damaged_ and runs the callback again over those spans.
 * Callbacks therefore can run more than once, and must either carry on from the last logNo they
 * kept or start their result afresh. Problems gather until TakeProblems empties them.
 */
#include "reading/log_scan.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/tool_error.h"
#include "frame/table_layouts.h"
#include "platform/path_status.h"
#include "reading/log_files.h"

namespace dbutil {
namespace {

// Rows per statement: each chunk is a read of its own, so a scan that an
// operator pages through slowly holds no snapshot of a growing file.
constexpr uint64_t kChunkRows = 2000;

// The columns, named once by the library's table layout.
const char* const kNo = db_utils::kLogLayout.columns[0];
const char* const kTime = db_utils::kLogLayout.columns[1];
const char* const kType = db_utils::kLogLayout.columns[2];
const char* const kNote = db_utils::kLogLayout.columns[3];
constexpr const char* kMatchFunction = "dbutil_note_matches";

// The columns come out in layout order, which RowOf relies on for its positions 0 to 3. Statements
// that append the match flag read it at position 4, so the layout must keep exactly these four
// columns.
std::string SelectColumns() {
  const db_utils::TableLayout& layout = db_utils::kLogLayout;
  return fmt::format("SELECT {}", fmt::join(layout.columns, layout.columns + layout.count, ", "));
}

// A LIKE pattern that matches the text literally anywhere in the note.
std::string ContainsPattern(const std::string& text) {
  // The backslash is escaped as well, because the LIKE clause names it as its ESCAPE character.
  // The text 5%_a gives %5\%\_a%, which finds those four characters literally.
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// SQLite calls this for each note it tests, with the NoteRegex passed as user data when Open
// registered the function. A NULL note is no match. Exceptions end here because they must not
// unwind through SQLite's C code; the error result makes the statement's step fail instead.
void NoteMatches(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* regex = static_cast<const NoteRegex*>(sqlite3_user_data(context));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (text == nullptr) {
    sqlite3_result_int(context, 0);
    return;
  }
  // Taken after sqlite3_value_text, which may convert the value: the length then belongs to the
  // UTF-8 text just fetched. Passing it on also keeps a note with an embedded zero byte whole.
  const int bytes = sqlite3_value_bytes(values[0]);
  try {
    sqlite3_result_int(context, regex->Matches(text, text + bytes) ? 1 : 0);
  } catch (const std::exception&) {  // too complex for this note
    sqlite3_result_error(context, "--regex is too complex to match against a note", -1);
  }
}

LogRow RowOf(const Date& day, const Statement& statement) {
  LogRow row;
  row.day = day;
  row.logNo = statement.Integer(0);
  row.logTime = statement.Integer(1);
  row.logType = static_cast<int32_t>(statement.Integer(2));
  row.note = statement.Text(3);
  return row;
}

// SQLite's words for the fault, or the whole sentence when it has none.
std::string DetailOf(const ReadError& error) {
  return error.detail().empty() ? error.what() : error.detail();
}

}  // namespace

// One parameter value, kept apart from the SQL so that the same condition can be applied to each
// new statement. isText tells which of number and text is in use.
struct LogScan::Binding {
  int index;
  bool isText;
  int64_t number;
  std::string text;
};

// The filter as one SQL expression with numbered parameters ?1..?n, so that
// it can stand in a WHERE clause or in the column list alike.
class LogScan::Condition {
 public:
  // Each part takes the next free parameter number as it is built. With since and the types 3 and
  // 7, the time bound uses ?1 and the list (?2, ?3), so nextIndex() is then 4 and the caller's own
  // parameters start there.
  explicit Condition(const LogFilter& filter) {
    std::vector<std::string> parts;
    if (filter.since) parts.push_back(fmt::format("{} >= {}", kTime, Parameter(*filter.since)));
    if (filter.until) parts.push_back(fmt::format("{} <= {}", kTime, Parameter(*filter.until)));
    if (!filter.types.empty()) {
      std::vector<std::string> types;
      for (const int32_t type : filter.types) types.push_back(Parameter(int64_t{type}));
      parts.push_back(fmt::format("{} IN ({})", kType, fmt::join(types, ", ")));
    }
    if (filter.logNo != 0) parts.push_back(fmt::format("{} = {}", kNo, Parameter(filter.logNo)));
    const NoteMatch& note = filter.note;
    // An empty literal adds no part, so rows with a NULL note still match; a LIKE against %% would
    // leave them out.
    if (note.kind == NoteMatch::Kind::kLiteral && !note.text.empty()) {
      if (note.caseSensitive) {
        parts.push_back(fmt::format("instr({}, {}) > 0", kNote, Parameter(note.text)));
      } else {
        parts.push_back(
            fmt::format("{} LIKE {} ESCAPE '\\'", kNote, Parameter(ContainsPattern(note.text))));
      }
    } else if (note.kind == NoteMatch::Kind::kRegex) {
      // The pattern needs no parameter: it is held by the NoteRegex behind the function, which
      // must be registered on the connection before this text is prepared.
      parts.push_back(fmt::format("{}({})", kMatchFunction, kNote));
    }
    text_ = parts.empty() ? "1"  // every row
                          : fmt::format("{}", fmt::join(parts, " AND "));
  }

  const std::string& text() const { return text_; }
  int nextIndex() const { return static_cast<int>(bindings_.size()) + 1; }

  // Must run on each statement that contains text(), before its first step; otherwise the
  // parameters stay NULL and the comparisons with them match nothing.
  void Apply(Statement& statement) const {
    for (const Binding& binding : bindings_) {
      if (binding.isText) {
        statement.Bind(binding.index, binding.text);
      } else {
        statement.Bind(binding.index, binding.number);
      }
    }
  }

 private:
  std::string Parameter(int64_t number) {
    const int index = nextIndex();
    bindings_.push_back(Binding{index, false, number, ""});
    return fmt::format("?{}", index);
  }
  std::string Parameter(const std::string& text) {
    const int index = nextIndex();
    bindings_.push_back(Binding{index, true, 0, text});
    return fmt::format("?{}", index);
  }

  std::string text_;
  std::vector<Binding> bindings_;
};

LogScan::LogScan(LogFilter filter, std::string logFolder)
    : filter_(std::move(filter)), folder_(std::move(logFolder)) {
  if (filter_.note.kind == NoteMatch::Kind::kRegex) {
    regex_ = std::make_unique<NoteRegex>(filter_.note.text, filter_.note.caseSensitive);
  }
  condition_ = std::make_unique<Condition>(filter_);
}

// Defined here, where Condition is a complete type, as the unique_ptr to it needs for deletion.
LogScan::~LogScan() = default;

// A missing file gives nullptr rather than an error, which lets Read treat the day as absent
// without recording a problem. The callback captures this, so the connection must not outlive the
// scan.
std::unique_ptr<ReadOnlyDatabase> LogScan::Open(const Date& day) {
  const std::string path = DayFilePathIn(folder_, day);
  if (!db_utils::platform::Exists(path.c_str())) return nullptr;
  // Run after every open of the connection, a fresh one included.
  return std::make_unique<ReadOnlyDatabase>(
      path, ReadOnlyDatabase::Purpose::kLooking, [this, day](ReadOnlyDatabase& db) {
        if (!db.warning().empty()) {
          Add(DayProblem{day, fmt::format("{}: {}", DateText(day), db.warning()), false});
        }
        if (regex_) {
          // SQL functions belong to a connection, so a reopened one needs the function again.
          // SQLite gets a bare pointer to regex_ and no destructor: the scan keeps ownership.
          sqlite3_create_function(db.handle(), kMatchFunction, 1,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC, regex_.get(), NoteMatches,
                                  nullptr, nullptr);
        }
      });
}

// Sentences stay in told_ even after TakeProblems has handed them out, so repeated reads of a
// damaged day do not report it again. The day and fault play no part in the comparison, just the
// sentence.
void LogScan::Add(DayProblem problem) {
  if (std::find(told_.begin(), told_.end(), problem.sentence) != told_.end()) return;
  told_.push_back(problem.sentence);
  anySerious_ = anySerious_ || problem.serious;
  problems_.push_back(std::move(problem));
}

// No limit and no skip, with a sink that accepts each row, so the read runs to the end and
// CheckComplete follows. The result also takes along problems of other days that were still
// waiting.
std::vector<DayProblem> LogScan::Diagnose(const Date& day) {
  ReadDay(day, Order::kOldestFirst, 0, 0, [](const LogRow&) { return true; });
  return TakeProblems();
}

std::string LogScan::TellFault(const LogFile& file, const ReadError& error) {
  if (file.kind == LogFileKind::kDay && file.canonical && error.fault() == ReadFault::kDamaged) {
    for (const DayProblem& problem : Diagnose(file.date)) {
      // Warnings carry no fault and are passed over, so an unrelated remark about the file is not
      // returned as the reason it failed.
      if (problem.fault) return problem.sentence;
    }
  }
  const FaultedFile faulted = FaultedFileOf(file);
  if (!faulted.day) return error.what();  // the reader's words for the path
  return FaultSentence(faulted, error.fault(), DetailOf(error));
}

std::vector<DayProblem> LogScan::TakeProblems() {
  std::vector<DayProblem> taken;
  taken.swap(problems_);
  return taken;
}

// Walks up from the start and then down from the end, keeping the last number reached each way.
// With rows 1 to 500 and damage over 201 to 300, upTo becomes 200 and from becomes 301. The error
// that ends a walk is swallowed, because how far it got is the result.
ReadableRows LogScan::Walk(ReadOnlyDatabase& db) {
  ReadableRows readable;
  const auto walk = [&](const char* direction, const std::function<void(int64_t)>& reached) {
    try {
      Statement rows(db, fmt::format("SELECT {} FROM {} ORDER BY {} {}", kNo,
                                     db_utils::kLogLayout.table, kNo, direction));
      while (rows.Step()) reached(rows.Integer(0));
      return true;
    } catch (const ReadError&) {
      return false;
    }
  };
  if (walk("ASC", [&](int64_t no) { readable.upTo = no; })) return readable;  // no row is lost
  std::optional<int64_t> from;
  walk("DESC", [&](int64_t no) { from = no; });
  // A walk from the end that reaches the rows of the first is no second span.
  if (from && *from > readable.upTo) readable.from = from;
  return readable;
}

std::optional<ReadableRows> LogScan::Readable(const Date& day) const {
  const auto found = damaged_.find(day);
  if (found == damaged_.end()) return std::nullopt;
  return found->second;
}

// Turns the measured reach into ranges in ascending order: upTo 200 and from 301 give one span
// ending at 200 and one starting at 301. An empty list means no row can be read, which keeps Read
// from trying again. A day not known as damaged gives one unbounded span.
std::vector<LogScan::Span> LogScan::SpansOf(const Date& day) const {
  const auto found = damaged_.find(day);
  if (found == damaged_.end()) return {Span{}};
  std::vector<Span> spans;
  if (found->second.upTo > 0) spans.push_back(Span{std::nullopt, found->second.upTo});
  if (found->second.from) spans.push_back(Span{found->second.from, std::nullopt});
  return spans;
}

// Read fills damaged_ before calling this, so the sentence for a damaged day can say which rows
// remain readable.
void LogScan::Record(const Date& day, const ReadError& error) {
  const FaultedFile file{DayFilePathIn(folder_, day), day};
  std::optional<ReadableRows> readable;
  if (const auto found = damaged_.find(day); found != damaged_.end()) readable = found->second;
  Add(DayProblem{day, FaultSentence(file, error.fault(), DetailOf(error), readable), true,
                 error.fault()});
}

void LogScan::CheckComplete(const Date& day, ReadOnlyDatabase& db) {
  // logNo comes from AUTOINCREMENT, and the library never deletes a row:
  // a number handed out beyond the last row means rows are gone.
  std::optional<int64_t> numbered;
  try {
    // The sequence is read before the highest row. A row added between the two queries can then
    // only raise the maximum; in the other order it could look like a lost row.
    const auto values = db.QueryIntegers(fmt::format(
        "SELECT seq FROM sqlite_sequence WHERE name = '{}'", db_utils::kLogLayout.table));
    if (!values.empty()) numbered = values[0];
  } catch (const ReadError&) {
    return;  // a table without AUTOINCREMENT numbers: nothing to compare
  }
  const auto last = db.QueryIntegers(
      fmt::format("SELECT max({}) FROM {}", kNo, db_utils::kLogLayout.table));
  const int64_t lastNo = last.empty() ? 0 : last[0].value_or(0);
  // With a sequence of 500 and a last row of 420, the day is told as damaged after row 420. A
  // table with no sequence entry leaves numbered empty and is not judged. The day is not entered
  // in damaged_, so later reads still take the file whole.
  if (numbered && *numbered > lastNo) {
    const std::string detail =
        fmt::format("the file stops early: its rows were numbered up to {}", *numbered);
    Add(DayProblem{day,
                   FaultSentence({DayFilePathIn(folder_, day), day}, ReadFault::kDamaged, detail,
                                 ReadableRows{lastNo, std::nullopt}),
                   true, ReadFault::kDamaged});
  }
}

bool LogScan::Read(const Date& day, const SpanRead& read) {
  for (;;) {
    // Declared outside the try so that the handler can still walk the open connection. It is null
    // there when opening itself threw.
    std::unique_ptr<ReadOnlyDatabase> db;
    try {
      db = Open(day);
      if (db == nullptr) return false;
      const bool damaged = damaged_.count(day) > 0;
      const std::vector<Span> spans = damaged ? SpansOf(day) : std::vector<Span>{};
      // Opened afresh once when a writer came or went.
      db->Read([&](ReadOnlyDatabase& opened) { read(opened, damaged ? &spans : nullptr); });
      return true;
    } catch (const ReadError& error) {
      const bool firstDamage = error.fault() == ReadFault::kDamaged && damaged_.count(day) == 0;
      // A file that does not even open has no row that can be read.
      if (firstDamage) {
        // Stored before Record and before the retry, since both look the day up in damaged_. The
        // entry also makes firstDamage false from then on, so the loop repeats at most once.
        damaged_[day] = db != nullptr && db->handle() != nullptr ? Walk(*db) : ReadableRows{};
      }
      Record(day, error);
      // Once more over what can be read; the read goes on where it stopped.
      if (firstDamage && !SpansOf(day).empty()) continue;
      return false;
    }
  }
}

namespace {

// The WHERE clause of a span of logNo.
std::string SpanClause(std::optional<int64_t> low, std::optional<int64_t> high) {
  std::string clause;
  if (low) clause += fmt::format(" AND {} >= {}", kNo, *low);
  if (high) clause += fmt::format(" AND {} <= {}", kNo, *high);
  return clause;
}

}  // namespace

// Fetches each row in the range with its match flag instead of filtering in the WHERE clause. With
// a filter there, SQLite would search past the last matching row for another and run into the
// damage.
void LogScan::VisitSpan(const Date& day, ReadOnlyDatabase& db, const Span& span, bool newest,
                        std::optional<int64_t> after, const RowVisit& visit) {
  // The end toward the damage: the high end read upwards, the low end read
  // downwards.
  const std::optional<int64_t> end = newest ? span.low : span.high;
  for (;;) {
    std::optional<int64_t> low = span.low;
    std::optional<int64_t> high = span.high;
    // Narrows the span to what lies behind the last row seen, both for a resumed read and for the
    // next chunk. With a span up to 200 and after at 150, reading upwards goes on from 151; once
    // after is 200, low exceeds high and the visit is over.
    if (after && newest) high = high ? std::min(*high, *after - 1) : *after - 1;
    if (after && !newest) low = low ? std::max(*low, *after + 1) : *after + 1;
    if (low && high && *low > *high) return;
    // The constant 1 gives the clauses from SpanClause something to follow with AND. A condition
    // that comes out NULL counts as 0, just as a WHERE clause would drop the row.
    Statement statement(db, fmt::format("{}, coalesce(({}), 0) FROM {} WHERE 1{} ORDER BY {} {} "
                                        "LIMIT {}",
                                        SelectColumns(), condition_->text(),
                                        db_utils::kLogLayout.table, SpanClause(low, high), kNo,
                                        newest ? "DESC" : "ASC", kChunkRows));
    condition_->Apply(statement);
    uint64_t got = 0;
    while (statement.Step()) {
      ++got;
      const LogRow row = RowOf(day, statement);
      after = row.logNo;
      if (!visit(row, statement.Integer(4) != 0)) return;
      if (end && row.logNo == *end) return;
    }
    if (got < kChunkRows) return;
  }
}

// Progress lives outside the callback, so a second run over the readable spans goes on behind
// lastKey and does not deliver the earlier rows again.
uint64_t LogScan::ReadDay(const Date& day, Order order, uint64_t limit, uint64_t skip,
                          const RowSink& sink) {
  const bool newest = order == Order::kNewestFirst;
  uint64_t delivered = 0;
  uint64_t skipLeft = skip;
  std::optional<int64_t> lastKey;  // the last row delivered: where a further try goes on
  Read(day, [&](ReadOnlyDatabase& db, const std::vector<Span>* ascending) {
    if (ascending != nullptr) {
      // A damaged file, row by row over what can be read.
      std::vector<Span> spans = *ascending;
      // Spans are stored in ascending order, so newest first starts with the one at the end of the
      // file.
      if (newest) std::reverse(spans.begin(), spans.end());
      // The limit may already be reached here, when the damage was met by CheckComplete after the
      // last wanted row.
      bool stopped = limit != 0 && delivered >= limit;
      for (const Span& span : spans) {
        if (stopped) break;
        VisitSpan(day, db, span, newest, lastKey, [&](const LogRow& row, bool matches) {
          if (!matches) return true;
          if (skipLeft > 0) {
            --skipLeft;
            return true;
          }
          lastKey = row.logNo;
          ++delivered;
          stopped = !sink(row) || (limit != 0 && delivered >= limit);
          return !stopped;
        });
      }
      CheckComplete(day, db);
      return;
    }
    for (;;) {
      // A limit of 4500 is read as chunks of 2000, 2000 and 500; want is then 0 and the loop ends.
      const uint64_t want = limit == 0 ? kChunkRows : std::min(kChunkRows, limit - delivered);
      if (want == 0) break;
      int next = condition_->nextIndex();
      std::string sql = fmt::format("{} FROM {} WHERE {}", SelectColumns(),
                                    db_utils::kLogLayout.table, condition_->text());
      if (lastKey) sql += fmt::format(" AND {} {} ?{}", kNo, newest ? "<" : ">", next);
      // The number is used up even when there is no lastKey, which keeps the later ones fixed:
      // with n condition parameters, the key is n+1, the limit n+2 and the offset n+3. SQLite
      // allows such a gap.
      const int keyIndex = next++;
      sql += fmt::format(" ORDER BY {} {} LIMIT ?{}", kNo, newest ? "DESC" : "ASC", next);
      const int limitIndex = next++;
      const bool withSkip = skipLeft > 0;
      if (withSkip) sql += fmt::format(" OFFSET ?{}", next);
      Statement statement(db, sql);
      condition_->Apply(statement);
      if (lastKey) statement.Bind(keyIndex, *lastKey);
      statement.Bind(limitIndex, static_cast<int64_t>(want));
      if (withSkip) statement.Bind(next, static_cast<int64_t>(skipLeft));
      uint64_t got = 0;
      bool stopped = false;
      while (statement.Step()) {
        const LogRow row = RowOf(day, statement);
        lastKey = row.logNo;
        skipLeft = 0;  // the rows before this one were skipped
        ++got;
        ++delivered;
        if (!sink(row)) {
          stopped = true;
          break;
        }
      }
      if (stopped || got < want) break;
    }
    CheckComplete(day, db);
  });
  return delivered;
}

uint64_t LogScan::CountDay(const Date& day) {
  uint64_t count = 0;
  Read(day, [&](ReadOnlyDatabase& db, const std::vector<Span>* spans) {
    count = 0;  // a try over the readable spans counts afresh
    if (spans == nullptr) {
      Statement statement(db, fmt::format("SELECT COUNT(*) FROM {} WHERE {}",
                                          db_utils::kLogLayout.table, condition_->text()));
      condition_->Apply(statement);
      count = statement.Step() ? static_cast<uint64_t>(statement.Integer(0)) : 0;
      return;
    }
    for (const Span& span : *spans) {
      VisitSpan(day, db, span, false, std::nullopt, [&](const LogRow&, bool matches) {
        count += matches ? 1 : 0;
        return true;
      });
    }
  });
  return count;
}

// Moves last over each row read, matching or not, and over a retry, so no row is handed to the
// sink twice within one call.
int64_t LogScan::ReadNew(const Date& day, int64_t after, const RowSink& sink) {
  int64_t last = after;
  Read(day, [&](ReadOnlyDatabase& db, const std::vector<Span>* spans) {
    if (spans != nullptr) {
      bool stopped = false;
      for (const Span& span : *spans) {
        if (stopped) break;
        VisitSpan(day, db, span, false, last, [&](const LogRow& row, bool matches) {
          last = row.logNo;
          stopped = matches && !sink(row);
          return !stopped;
        });
      }
      return;
    }
    for (;;) {
      const int keyIndex = condition_->nextIndex();
      Statement statement(
          db, fmt::format("{}, coalesce(({}), 0) FROM {} WHERE {} > ?{} ORDER BY {} LIMIT {}",
                          SelectColumns(), condition_->text(), db_utils::kLogLayout.table, kNo,
                          keyIndex, kNo, kChunkRows));
      condition_->Apply(statement);
      statement.Bind(keyIndex, last);
      uint64_t got = 0;
      while (statement.Step()) {
        ++got;
        const LogRow row = RowOf(day, statement);
        last = row.logNo;
        // last was set before the sink runs, so the row on which the sink stops counts as read.
        if (statement.Integer(4) != 0 && !sink(row)) return;
      }
      if (got < kChunkRows) return;
    }
  });
  return last;
}

// The spans are ignored and the filter is not applied, which leaves ?1 free for the number.
std::optional<LogRow> LogScan::RowAt(const Date& day, int64_t logNo) {
  std::optional<LogRow> found;
  // One row by its number: a seek that reads only the pages on its way,
  // in a damaged file as in a sound one.
  Read(day, [&](ReadOnlyDatabase& db, const std::vector<Span>*) {
    Statement statement(db, fmt::format("{} FROM {} WHERE {} = ?1", SelectColumns(),
                                        db_utils::kLogLayout.table, kNo));
    statement.Bind(1, logNo);
    if (statement.Step()) found = RowOf(day, statement);
  });
  return found;
}

std::optional<int64_t> LogScan::LastNo(const Date& day) {
  int64_t last = 0;
  const bool read = Read(day, [&](ReadOnlyDatabase& db, const std::vector<Span>* spans) {
    last = 0;
    if (spans == nullptr) {
      const auto values = db.QueryIntegers(
          fmt::format("SELECT max({}) FROM {}", kNo, db_utils::kLogLayout.table));
      last = values.empty() ? 0 : values[0].value_or(0);
      return;
    }
    // The last readable row: the walk backwards from the end reached it, or
    // else the walk from the start ended there.
    const ReadableRows& readable = damaged_.at(day);
    if (readable.from) {
      const auto values = db.QueryIntegers(
          fmt::format("SELECT max({}) FROM {}", kNo, db_utils::kLogLayout.table));
      last = values.empty() ? 0 : values[0].value_or(0);
    } else {
      last = readable.upTo;
    }
  });
  // Read returns false both for a missing file and for a failed read. Checking the path again
  // tells them apart: no file gives 0, a failure gives nullopt.
  if (!read && db_utils::platform::Exists(DayFilePathIn(folder_, day).c_str())) {
    return std::nullopt;
  }
  return last;
}

}  // namespace dbutil
