/*
 * Streams log rows to a stdio stream in one of several formats without keeping them. Begin comes
 * first, then Row for each row, then End: in the JSON form the three write one document between
 * them, and the row count decides where commas and line breaks go. The free functions give rows
 * and problems as JSON values, or problems as lines on stderr.
 */
#include "output/log_output.h"

#include <fmt/format.h>

#include "base/log_type_option.h"
#include "output/row_json.h"
#include "output/terminal.h"

namespace dbutil {
namespace {

constexpr const char* kCsvHeader = "logNo,time,type,note,logTime,logType,day,cursor";

}  // namespace

// Parsing what AppendRowJson wrote keeps this tree and the streamed rows the same in members and
// order. It costs an encoding and a parse, which Row avoids by writing the text itself.
Json RowJson(const LogRow& row) {
  std::string encoded;
  AppendRowJson(encoded, row);
  return Json::parse(encoded);
}

Json ProblemsJson(const std::vector<DayProblem>& problems) {
  Json list = Json::array();
  for (const DayProblem& problem : problems) list.push_back(problem.sentence);
  return list;
}

void TellProblems(const std::vector<DayProblem>& problems) {
  for (const DayProblem& problem : problems) {
    fmt::print(stderr, "dbutil: {}\n", problem.sentence);
  }
}

void LogRowWriter::Begin(const Json& leading, bool header) {
  switch (format_) {
    case Format::kTable:
      if (header) {
        fmt::print(out_, "{}\n",
                   Styled(fmt::format("{:>7}  {:<30}  {:<7}  {}", "No", "Time", "Type", "Note"),
                          Style::kBold, UseColour(out_)));
      }
      break;
    case Format::kCsv:
      if (header) fmt::print(out_, "{}\n", kCsvHeader);
      break;
    case Format::kJson:
      fmt::print(out_, "{{\n");
      for (const auto& [key, value] : leading.items()) {
        // Each member can end in a comma because "rows" follows in any case.
        fmt::print(out_, "  {}: {},\n", JsonLine(key), JsonLine(value));
      }
      fmt::print(out_, "  \"rows\": [");
      break;
    case Format::kJsonl:
    case Format::kCat:
      break;
  }
}

void LogRowWriter::Write(const std::string& text) {
  // The writer's stream belongs to its thread: no lock per row.
  fwrite_unlocked(text.data(), 1, text.size(), out_);
}

void LogRowWriter::Row(const LogRow& row) {
  switch (format_) {
    case Format::kTable:
      fmt::print(out_, "{:>7}  {}  {:<7}  {}\n", row.logNo,
                 LocalTimeText(row.logTime, TimeStyle::kReadable),
                 TerminalSafe(LogTypeName(row.logType)), TerminalSafe(row.note));
      break;
    case Format::kCsv:
      // Only the type and the note pass through CsvTextField; a new column that can hold a comma
      // or a quote needs it too.
      fmt::print(out_, "{},{},{},{},{},{},{},{}\n", row.logNo,
                 LocalTimeText(row.logTime, TimeStyle::kIso),
                 CsvTextField(LogTypeName(row.logType)), CsvTextField(row.note), row.logTime,
                 row.logType, DateText(row.day), CursorOf(row));
      break;
    case Format::kJson:
    case Format::kJsonl:
      line_.clear();
      // The separator goes before a row, as nobody knows here whether another follows: the first
      // gets a line break, later ones a comma as well.
      if (format_ == Format::kJson) line_ += rows_ == 0 ? "\n    " : ",\n    ";
      AppendRowJson(line_, row);
      if (format_ == Format::kJsonl) line_ += '\n';
      Write(line_);
      break;
    case Format::kCat:
      line_ = TerminalSafe(row.note);
      line_ += '\n';
      Write(line_);
      break;
  }
  ++rows_;
}

void LogRowWriter::End(const Json& trailing, const std::string& footer) {
  if (format_ == Format::kJson) {
    // Without rows the array closes at once as "[]".
    fmt::print(out_, "{}]", rows_ == 0 ? "" : "\n  ");
    for (const auto& [key, value] : trailing.items()) {
      // Here the comma comes first, so an empty trailing object leaves none dangling after the
      // array.
      fmt::print(out_, ",\n  {}: {}", JsonLine(key), JsonLine(value));
    }
    fmt::print(out_, "\n}}\n");
  } else if (format_ == Format::kTable && !footer.empty()) {
    fmt::print(out_, "{}\n", Styled(footer, Style::kDim, UseColour(out_)));
  }
  std::fflush(out_);
}

}  // namespace dbutil
