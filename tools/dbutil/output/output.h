// Results as a table for people, CSV for spreadsheets, or JSON for scripts
// (one document, or JSON lines: one object per row).
//
// A Table holds each cell twice: the text shown in the table and CSV, and
// the JSON value (numbers stay numbers). The JSON form is one object,
// {"rows": [...]} plus the command's extra fields.
//
// Texts from the files are the host's bytes: a table shows them through
// TerminalSafe, so that no escape sequence reaches the operator's terminal
// and no line break splits a row; a CSV text cell that a spreadsheet would
// run as a formula is neutralised. CSV and JSON carry the bytes of a note
// that are not UTF-8 alike, as U+FFFD (utf8_text.h), so that any CSV reader
// takes the file.
//
// Thread-safety: a Table is a plain value; Print writes to the stream given.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dbutil {

// Members keep the order of the columns.
using Json = nlohmann::ordered_json;

// kCat: the notes of log rows alone, one per line (as journalctl -o cat).
enum class Format { kTable, kCsv, kJson, kJsonl, kCat };

// "table", "csv", "json", "jsonl" or "cat"; CLI11 checks the choice.
Format ParseFormat(const std::string& name);

struct Column {
  std::string title;  // table and CSV header
  std::string key;    // JSON member
  bool rightAlign = false;
  bool jsonOnly = false;  // a raw value beside its text form, e.g. a stamp
};

struct Cell {
  std::string text;
  Json value;
};

Cell TextCell(std::string text);
Cell NumberCell(long long number);
Cell HexCell(unsigned long long mask);  // "0x..." in both forms

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  void AddRow(std::vector<Cell> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size(); }

  // Members added to the JSON object next to "rows".
  Json& extra() { return extra_; }

  // footer: a line printed under the table (table format only).
  void Print(Format format, std::FILE* out, const std::string& footer = "") const;

  // One row alone, for streams of rows (log follow): a table line without
  // header, a CSV line, or a JSON object on one line.
  void PrintRow(Format format, std::FILE* out, const std::vector<Cell>& row) const;
  void PrintCsvHeader(std::FILE* out) const;

 private:
  Json RowObject(const std::vector<Cell>& row) const;
  std::vector<size_t> Shown() const;  // columns of the table and CSV forms

  std::vector<Column> columns_;
  std::vector<std::vector<Cell>> rows_;
  Json extra_ = Json::object();
};

// RFC 4180: quoted when it holds a comma, quote or line break; bytes that
// are not UTF-8 become U+FFFD as in JSON (utf8_text.h).
std::string CsvField(const std::string& text);
// A text cell: as CsvField, after a leading ' when the text starts with one
// of = + - @ or a tab or carriage return, which a spreadsheet would take for
// a formula.
std::string CsvTextField(const std::string& text);

// The text with every byte that a terminal would act on written out:
// control characters as \t \n \r or \xHH, a backslash as \\, bytes that are
// not UTF-8 as \xHH, and the C1 controls, line separators and bidirectional
// overrides of Unicode as \uHHHH. Printable text passes unchanged.
std::string TerminalSafe(const std::string& text);

// The columns a terminal gives a text that TerminalSafe has passed (so all
// of it is UTF-8, each escaped byte four columns): one per code point, two
// for an East Asian wide or fullwidth one. It is the measure by which {fmt}
// pads a field, so a column sized by it lines up.
size_t DisplayWidth(const std::string& safeText);

// One JSON value on one line; bytes that are not UTF-8 become U+FFFD.
std::string JsonLine(const Json& value);

}  // namespace dbutil
