/*
 * Renders rows as an aligned table, CSV or JSON, and makes texts fit for each form. JSON takes a
 * cell's value, the table and CSV its text. The aligned table needs all rows beforehand, since the
 * widest text sets each column's width; PrintRow writes a single row with no alignment. Texts go
 * through TerminalSafe before DisplayWidth measures them, so the widths belong to what is really
 * printed.
 */
#include "output/output.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "output/terminal.h"
#include "output/utf8_text.h"

namespace dbutil {

Format ParseFormat(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "json") return Format::kJson;
  if (name == "jsonl") return Format::kJsonl;
  if (name == "cat") return Format::kCat;
  // Any other name, "table" included, gives the table without an error.
  return Format::kTable;
}

Cell TextCell(std::string text) {
  // The JSON value is copied first, because the next line moves the text away.
  Json value = text;
  return Cell{std::move(text), std::move(value)};
}

Cell NumberCell(long long number) { return Cell{fmt::format("{}", number), number}; }

Cell HexCell(unsigned long long mask) {
  std::string text = fmt::format("0x{:X}", mask);
  return Cell{text, text};
}

std::string CsvField(const std::string& raw) {
  const std::string text = ValidUtf8(raw);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvTextField(const std::string& text) {
  // The test for an empty text is needed: text[0] would be NUL, which strchr finds at the end of
  // its list, and an empty cell would get an apostrophe. With the guard, =1+1 becomes '=1+1.
  if (!text.empty() && std::strchr("=+-@\t\r", text[0]) != nullptr) return CsvField("'" + text);
  return CsvField(text);
}

namespace {

// Code points beyond ASCII that steer a terminal or the reading order.
bool Steers(uint32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
         point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Doubling the backslash keeps the output unambiguous: a tab gives \t, while a backslash and
      // a t in the text give \\t.
      if (c == '\\') safe += '\\';
      safe += static_cast<char>(c);
      ++i;
      continue;
    }
    // DEL (0x7F) comes here too and leaves through the default case as \x7f.
    if (c < 0x80) {
      switch (c) {
        case '\t': safe += "\\t"; break;
        case '\n': safe += "\\n"; break;
        case '\r': safe += "\\r"; break;
        default: safe += fmt::format("\\x{:02x}", c); break;
      }
      ++i;
      continue;
    }
    const Utf8Step step = StepUtf8(text, i);
    if (!step.valid) {
      safe += fmt::format("\\x{:02x}", c);  // each byte of the ill-formed part
      ++i;
    } else if (Steers(step.point)) {
      safe += fmt::format("\\u{:04x}", step.point);
      i += step.length;
    } else {
      safe.append(text, i, step.length);
      i += step.length;
    }
  }
  return safe;
}

size_t DisplayWidth(const std::string& safeText) {
  // No text is wider than its bytes: padded to that many columns, it gets
  // as many blanks as it falls short, by the library's own count.
  const size_t bytes = safeText.size();
  // A wide character of three bytes takes two columns, so padding it to three adds one blank:
  // padded is 4, and 3 - (4 - 3) = 2.
  const size_t padded = fmt::formatted_size("{:<{}}", safeText, bytes);
  return bytes - (padded - bytes);
}

std::string JsonLine(const Json& value) {
  // replace: notes are bytes from the host, not always UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json Table::RowObject(const std::vector<Cell>& row) const {
  Json object = Json::object();
  // Stops at the shorter of the two: a short row lacks its last members, and surplus cells are
  // dropped.
  for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
    object[columns_[i].key] = row[i].value;
  }
  return object;
}

std::vector<size_t> Table::Shown() const {
  std::vector<size_t> shown;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // Indices are returned, not columns, so that one number addresses the column, the cell and the
    // width alike.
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
  if (format == Format::kJson || format == Format::kJsonl) {
    fmt::print(out, "{}\n", JsonLine(RowObject(row)));
    return;
  }
  const bool csv = format == Format::kCsv;
  std::string line;
  bool first = true;
  for (size_t i : Shown()) {
    // The indices ascend, so after the first one past the row's end the rest are past it too.
    if (i >= row.size()) break;
    if (!first) line += csv ? "," : "  ";
    first = false;
    if (csv) {
      // The JSON value tells texts from numbers: -5 from NumberCell stays -5, while the text "-5"
      // gets the leading apostrophe.
      line += row[i].value.is_string() ? CsvTextField(row[i].text) : CsvField(row[i].text);
    } else {
      line += TerminalSafe(row[i].text);
    }
  }
  fmt::print(out, "{}\n", line);
}

void Table::Print(Format format, std::FILE* out, const std::string& footer) const {
  if (format == Format::kJson) {
    // Working on a copy leaves extra_ as it was, so Print can stay const and run again.
    Json document = extra_;
    document["rows"] = Json::array();
    for (const auto& row : rows_) document["rows"].push_back(RowObject(row));
    fmt::print(out, "{}\n", document.dump(2, ' ', false, Json::error_handler_t::replace));
    return;
  }
  if (format == Format::kCsv || format == Format::kJsonl) {
    if (format == Format::kCsv) PrintCsvHeader(out);
    for (const auto& row : rows_) PrintRow(format, out, row);
    return;
  }
  if (rows_.empty() && !footer.empty()) {  // a header over nothing says nothing
    fmt::print(out, "{}\n", footer);
    return;
  }
  const std::vector<size_t> shown = Shown();
  std::vector<std::vector<std::string>> texts;  // what the terminal is shown
  for (const auto& row : rows_) {
    // Sized for all columns, so hidden ones keep their index and cells missing from a short row
    // print as empty.
    std::vector<std::string> line(columns_.size());
    for (size_t i : shown) {
      if (i < row.size()) line[i] = TerminalSafe(row[i].text);
    }
    texts.push_back(std::move(line));
  }
  std::vector<size_t> widths(columns_.size());
  for (size_t i : shown) widths[i] = DisplayWidth(columns_[i].title);
  for (const auto& line : texts) {
    for (size_t i : shown) widths[i] = std::max(widths[i], DisplayWidth(line[i]));
  }
  // Lays out the titles and the rows alike, which keeps them in line; text_of receives the
  // column's index, not its place among the shown ones.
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
  // Styling is applied to the finished line, so whatever it adds does not count in the padding.
  fmt::print(out, "{}\n",
             Styled(line_of([&](size_t i) { return columns_[i].title; }), Style::kBold, colour));
  for (const auto& line : texts) {
    fmt::print(out, "{}\n", line_of([&](size_t i) { return line[i]; }));
  }
  if (!footer.empty()) fmt::print(out, "{}\n", Styled(footer, Style::kDim, colour));
}

}  // namespace dbutil
