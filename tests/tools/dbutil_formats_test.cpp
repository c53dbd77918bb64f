// The forms a machine reads (CSV, JSON, JSON lines) carry every note alike:
// bytes that are not UTF-8 become U+FFFD by one rule, the one of
// nlohmann/json's replacing dump, so a CSV file is UTF-8 that any reader
// takes and says what the JSON says. --regex reads notes as UTF-8 too, and
// still searches one that is not.
#include <cstdio>
#include <fstream>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DbutilFormatsTest : public DbutilFixture {};

// The note as nlohmann/json writes it: the reference for every form.
std::string JsonOf(const std::string& note) {
  return json(note).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Notes whose bytes break UTF-8 in each way that a decoder can meet, beside
// well-formed ones and the characters JSON escapes.
const std::vector<std::pair<const char*, std::string>>& Notes() {
  static const std::vector<std::pair<const char*, std::string>> notes = {
      {"plain", "Channel 3 - door open"},
      {"well-formed", "T\xc3\xbcr \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"lone continuation", "a\x80" "b"},
      {"overlong two bytes", "a\xc0\x80" "b"},
      {"overlong three bytes", "a\xe0\x80\x80" "b"},
      {"surrogate", "a\xed\xa0\x80" "b"},
      {"past U+10FFFF", "a\xf4\x90\x80\x80" "b"},
      {"no lead byte F5", "a\xf5\x80" "b"},
      {"cut short at the end", "a\xe6\x97"},
      {"cut short before ASCII", "a\xe6\x97" "b"},
      {"cut short before a whole one", "a\xf0\x9f\x98\xf0\x9f\x98\x80"},
      {"Latin-1", "Stra\xdf" "e \xe4" "rger"},
      {"controls", std::string("tab\tline\nreturn\rbell\x07 del\x7f") + std::string(1, '\x1f')},
      {"quotes and commas", "say \"hi\", then \\ go"},
  };
  return notes;
}

TEST_F(DbutilFormatsTest, CsvCarriesEveryNoteAsJsonDoes) {
  std::vector<SeedRow> rows;
  for (size_t i = 0; i < Notes().size(); ++i) {
    rows.push_back({1, static_cast<int>(i), 0, 1, Notes()[i].second});
  }
  SeedDay(DayFile(2026, 3, 9), 2026, 3, 9, rows);

  const Result csv = Dbutil({"log", "2026-03-09", "--all", "--format", "csv"});
  const Result jsonl = Dbutil({"log", "2026-03-09", "--all", "--format", "jsonl"});
  const json document = DbutilJson({"log", "2026-03-09", "--all"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  ASSERT_EQ(jsonl.code, 0) << jsonl.err;
  const auto table = ParseCsv(csv.out);
  ASSERT_EQ(table.size(), Notes().size() + 1) << csv.out;
  ASSERT_EQ(document["rows"].size(), Notes().size());
  size_t start = 0;
  for (size_t i = 0; i < Notes().size(); ++i) {
    const auto& [what, note] = Notes()[i];
    const std::string expected = JsonOf(note);
    const size_t end = jsonl.out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << what;
    const std::string line = jsonl.out.substr(start, end - start);
    start = end + 1;
    // Byte for byte the member nlohmann/json writes, in the line and the document.
    EXPECT_NE(line.find("\"note\":" + expected + ","), std::string::npos) << what << "\n" << line;
    EXPECT_EQ(document["rows"][i]["note"].dump(), expected) << what;
    EXPECT_EQ(table[i + 1][3], json::parse(expected).get<std::string>()) << what;
  }
}

TEST_F(DbutilFormatsTest, PythonsCsvModuleReadsTheFileAsUtf8) {
  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  std::vector<SeedRow> rows;
  for (size_t i = 0; i < Notes().size(); ++i) {
    rows.push_back({2, static_cast<int>(i), 0, 1, Notes()[i].second});
  }
  SeedDay(DayFile(2026, 3, 9), 2026, 3, 9, rows);
  const Result csv = Dbutil({"log", "2026-03-09", "--all", "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const fs::path file = data_.path() / "rows.csv";
  std::ofstream(file, std::ios::binary) << csv.out;
  const std::string command =
      "python3 -c \"import csv, sys; rows = list(csv.reader(open(sys.argv[1], "
      "encoding='utf-8', errors='strict', newline=''))); sys.exit(0 if len(rows) == " +
      std::to_string(Notes().size() + 1) + " else 3)\" " + file.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << csv.out;
}

TEST_F(DbutilFormatsTest, RegexMatchesCharactersAndSearchesNotesThatAreNotUtf8) {
  SeedDay(DayFile(2026, 3, 9), 2026, 3, 9,
          {{1, 0, 0, 1, "T\xc3\xbcr 12 offen"},
           {1, 1, 0, 1, "T\xc3\x9cR 7 OFFEN"},
           {1, 2, 0, 1, "Stra\xdf" "e 3 \xe4rger"},
           {1, 3, 0, 1, "door 42 open"}});
  struct Case {
    std::vector<std::string> args;
    std::vector<int64_t> rows;  // logNo
  };
  const Case cases[] = {
      {{"--regex", "^T.r \\d+"}, {1, 2}},  // . is one character, however many bytes
      {{"--regex", "t\xc3\xbcr"}, {1, 2}},    // case folded beyond ASCII
      {{"--regex", "t\xc3\xbcr", "--case-sensitive"}, {}},
      {{"--regex", "T\xc3\xbcr", "--case-sensitive"}, {1}},
      {{"--regex", "e 3 "}, {3}},  // the well-formed part of a Latin-1 note
      {{"--regex", "\\d+ (?=open)"}, {4}},
      {{"--regex", "(?i)DOOR", "--case-sensitive"}, {4}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"log", "2026-03-09", "--all", "--format", "jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = Dbutil(args);
    ASSERT_EQ(result.code, 0) << testing::PrintToString(c.args) << result.err;
    std::vector<int64_t> found;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
      found.push_back(json::parse(result.out.substr(start, end - start))["logNo"].get<int64_t>());
    }
    EXPECT_EQ(found, c.rows) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace dbutil_test
