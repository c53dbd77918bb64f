// Results as a table for people, CSV for spreadsheets, or JSON for scripts.
//
// A Table holds each cell twice: the text shown in the table and CSV, and
// the JSON value (numbers stay numbers). The JSON form is one object,
// {"rows": [...]} plus the command's extra fields.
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

enum class Format { kTable, kCsv, kJson };

// "table", "csv" or "json"; CLI11 checks the choice.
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

// RFC 4180: quoted when it holds a comma, quote or line break.
std::string CsvField(const std::string& text);

}  // namespace dbutil
