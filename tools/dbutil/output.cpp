#include "output.h"

#include <fmt/format.h>

#include <algorithm>

#include "terminal.h"

namespace dbutil {

Format ParseFormat(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "json") return Format::kJson;
  return Format::kTable;
}

Cell TextCell(std::string text) {
  // Copied before the text is moved from in the next line.
  Json value = text;
  return Cell{std::move(text), std::move(value)};
}

Cell NumberCell(long long number) { return Cell{fmt::format("{}", number), number}; }

// The JSON value is the text as well, since JSON has no hexadecimal numbers: 255 gives "0xFF" in
// both.
Cell HexCell(unsigned long long mask) {
  std::string text = fmt::format("0x{:X}", mask);
  return Cell{text, text};
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Covers jsonOnly columns too; a row shorter than the columns leaves the remaining keys out.
Json Table::RowObject(const std::vector<Cell>& row) const {
  Json object = Json::object();
  for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
    object[columns_[i].key] = row[i].value;
  }
  return object;
}

// The results are indexes into columns_, which also serve for cells and widths, not positions on
// the line.
std::vector<size_t> Table::Shown() const {
  std::vector<size_t> shown;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].jsonOnly) shown.push_back(i);
  }
  return shown;
}

void Table::PrintCsvHeader(std::FILE* out) const {
  std::string line;
  for (size_t i : Shown()) {
    if (!line.empty()) line += ',';
    line += CsvField(columns_[i].key);
  }
  fmt::print(out, "{}\n", line);
}

void Table::PrintRow(Format format, std::FILE* out, const std::vector<Cell>& row) const {
  if (format == Format::kJson) {
    // dump's replace mode: notes are bytes from the host, not always UTF-8.
    fmt::print(out, "{}\n", RowObject(row).dump(-1, ' ', false,
                                               Json::error_handler_t::replace));
  } else {
    const char* separator = format == Format::kCsv ? "," : "  ";
    std::string line;
    bool first = true;
    for (size_t i : Shown()) {
      if (i >= row.size()) break;
      if (!first) line += separator;
      first = false;
      line += format == Format::kCsv ? CsvField(row[i].text) : row[i].text;
    }
    fmt::print(out, "{}\n", line);
  }
}

void Table::Print(Format format, std::FILE* out, const std::string& footer) const {
  if (format == Format::kJson) {
    Json document = extra_;
    document["rows"] = Json::array();
    for (const auto& row : rows_) document["rows"].push_back(RowObject(row));
    fmt::print(out, "{}\n",
               document.dump(2, ' ', false, Json::error_handler_t::replace));
    return;
  }
  if (format == Format::kCsv) {
    PrintCsvHeader(out);
    for (const auto& row : rows_) PrintRow(format, out, row);
    return;
  }
  if (rows_.empty() && !footer.empty()) {  // a header over nothing says nothing
    fmt::print(out, "{}\n", footer);
    return;
  }
  const std::vector<size_t> shown = Shown();
  std::vector<size_t> widths(columns_.size());
  for (size_t i : shown) widths[i] = columns_[i].title.size();
  for (const auto& row : rows_) {
    for (size_t i : shown) {
      if (i < row.size()) widths[i] = std::max(widths[i], row[i].text.size());
    }
  }
  auto line_of = [&](auto&& text_of) {
    std::string line;
    for (size_t n = 0; n < shown.size(); ++n) {
      const size_t i = shown[n];
      const std::string text = text_of(i);
      if (n > 0) line += "  ";
      if (columns_[i].rightAlign) {
        line += fmt::format("{:>{}}", text, widths[i]);
      } else if (n + 1 == shown.size()) {
        line += text;  // no trailing blanks
      } else {
        line += fmt::format("{:<{}}", text, widths[i]);
      }
    }
    return line;
  };
  const bool colour = UseColour(out);
  fmt::print(out, "{}\n",
             Styled(line_of([&](size_t i) { return columns_[i].title; }), Style::kBold, colour));
  for (const auto& row : rows_) {
    fmt::print(out, "{}\n", line_of([&](size_t i) {
                 return i < row.size() ? row[i].text : std::string();
               }));
  }
  if (!footer.empty()) fmt::print(out, "{}\n", Styled(footer, Style::kDim, colour));
}

}  // namespace dbutil
