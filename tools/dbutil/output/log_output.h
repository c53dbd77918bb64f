// The rows of the event log on their way out, one at a time, so that a
// command streams as many rows as it reads:
//   table  No, Time (local date and time with UTC offset), Type, Note, with
//          the note made terminal-safe
//   csv    logNo,time,type,note,logTime,logType,day,cursor
//   json   one document: the command's members, "rows": [...], then what
//          went wrong ("problems")
//   jsonl  one object per row, as in "rows"
//   cat    the note alone, one per line, made terminal-safe as in the table
// Every form but the table and cat carries the row's cursor (log_cursor.h),
// from which `log follow --after` resumes; the table shows its day and logNo.
//
// Thread-safety: a LogRowWriter belongs to one thread.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "output/log_cursor.h"
#include "output/output.h"
#include "reading/log_scan.h"

namespace dbutil {

class LogRowWriter {
 public:
  LogRowWriter(Format format, std::FILE* out) : format_(format), out_(out) {}

  // leading: the JSON document's members before "rows"; header: the table's
  // column titles and the CSV header line.
  void Begin(const Json& leading, bool header = true);
  void Row(const LogRow& row);
  // trailing: JSON members after "rows"; footer: a line under the table.
  void End(const Json& trailing, const std::string& footer);

  uint64_t rows() const { return rows_; }

 private:
  Format format_;
  std::FILE* out_;
  void Write(const std::string& text);

  uint64_t rows_ = 0;
  std::string line_;  // the row being written, kept to reuse its buffer
};

// The row as a JSON object, as the json and jsonl forms write it
// (AppendRowJson, row_json.h, which writes it without a tree).
Json RowJson(const LogRow& row);

// What a reading met (LogScan::TakeProblems) as a JSON document's
// "problems": their sentences.
Json ProblemsJson(const std::vector<DayProblem>& problems);
// Each problem on stderr, "dbutil: <sentence>", after the rows.
void TellProblems(const std::vector<DayProblem>& problems);

}  // namespace dbutil
