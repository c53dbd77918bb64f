/*
 * Assembles the SQL text of a log search from the query's nonzero fields and prepares the note as
 * a separate parameter. Conditions picks the opening keyword of each condition and passes the part
 * on to StatementText, which bounds every write to the caller's buffer. A part that does not fit
 * is only remembered there, so the builder runs on and reads the verdict once, at the end.
 */
#include "log/log_search_statement.h"

#include <cinttypes>
#include <cstring>

namespace db_utils {
namespace {

// Appends fragments to a fixed statement buffer; remembers whether
// everything fit.
class StatementText {
 public:
  StatementText(char* buf, std::size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }

  void Append(const char* part) {
    std::size_t n = std::strlen(part);
    // The >= keeps a byte for the terminator: with size 10 and length 4, a part of 5 fits and one
    // of 6 does not. After one refusal every later part is refused too, so a shorter one cannot
    // close the gap.
    if (!fits_ || length_ + n >= size_) {
      fits_ = false;
      return;
    }
    // Copies the terminator as well; the next part overwrites it.
    std::memcpy(buf_ + length_, part, n + 1);
    length_ += n;
  }

  // Composes one part in a fragment buffer, then appends it.
  template <class... Args>
  void AppendFormatted(const char* format, Args... args) {
    char part[kFragmentSize];
    if (!FormatText(part, sizeof part, format, args...)) {
      fits_ = false;
      return;
    }
    Append(part);
  }

  bool fits() const { return fits_; }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t length_ = 0;
  bool fits_ = true;
};

// The first condition of the statement opens with WHERE, the others with AND.
class Conditions {
 public:
  explicit Conditions(StatementText& text) : text_(text) {}

  // Both formats must hold one conversion matching Number, since value reaches FormatText uncast.
  template <class Number>
  void Add(const char* first, const char* later, Number value) {
    text_.AppendFormatted(any_ ? later : first, value);
    any_ = true;
  }
  void Add(const char* first, const char* later) {
    text_.Append(any_ ? later : first);
    any_ = true;
  }

 private:
  StatementText& text_;
  bool any_ = false;
};

}  // namespace

bool BuildLogSearchStatement(const DB_LOG_QUERY& query, LogSearchStatement& out) {
  StatementText text(out.text, sizeof out.text);
  Conditions where(text);
  out.bindsNote = false;
  out.notePattern[0] = '\0';

  text.Append("SELECT * FROM Log_Table");
  if (query.logNoFrom != 0) {
    // Always the first condition when present.
    where.Add(" WHERE logNo >= %" PRId64, " WHERE logNo >= %" PRId64, query.logNoFrom);
  }
  if (query.logNoTo != 0) {
    where.Add(" WHERE logNo <= %" PRId64, " AND logNo <= %" PRId64, query.logNoTo);
  }
  if (query.logTimeFrom != 0) {
    where.Add(" WHERE logTime >= %" PRId64, " AND logTime >= %" PRId64, query.logTimeFrom);
  }
  if (query.logTimeTo != 0) {
    where.Add(" WHERE logTime <= %" PRId64, " AND logTime <= %" PRId64, query.logTimeTo);
  }
  if (query.logNoFrom == 0 && query.logNoTo == 0 && query.logNo != 0) {
    where.Add(" WHERE logNo = %" PRId64, " AND logNo = %" PRId64, query.logNo);
  }
  if (query.logType != 0) {
    where.Add(" WHERE logType = %d", " AND logType = %d", static_cast<int>(query.logType));
  }
  char note[sizeof query.logNote];
  CopyField(note, query.logNote, sizeof query.logNote);
  if (note[0] != '\0') {
    where.Add(" WHERE logNote LIKE ?", " AND logNote LIKE ?");
    // Each %% in the format yields one %, so the note disk becomes %%disk%%.
    if (!FormatText(out.notePattern, sizeof out.notePattern, "%%%%%s%%%%", note)) return false;
    out.bindsNote = true;
  }
  text.Append(" ORDER BY Log_Table.logNo asc;");
  return text.fits();
}

}  // namespace db_utils
