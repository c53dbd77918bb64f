// The man page as an operator reads it: rendered at 80 columns, no line is
// wider; it has the sections an operator looks for; and every question its
// EXAMPLES ask of the log is a command line that dbutil takes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;

class DbutilManTest : public DbutilFixture {
 protected:
  void SetUp() override {
    page_ = db_test::BuildDir() / "tools" / "dbutil" / "man" / "dbutil.1";
    if (!fs::exists(page_)) GTEST_SKIP() << "no man page was built (help2man is not installed)";
    if (std::system("command -v man >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "man is not installed, so the page cannot be rendered";
    }
    const fs::path rendered = data_.path() / "dbutil.txt";
    const std::string command = "MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l '" +
                                page_.string() + "' 2>/dev/null > '" +
                                rendered.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(rendered);
    for (std::string line; std::getline(in, line);) lines_.push_back(Plain(line));
    ASSERT_GT(lines_.size(), 100u);
  }

  // The line without the overstrikes (x BACKSPACE x) that bold it.
  static std::string Plain(const std::string& line) {
    std::string plain;
    for (char c : line) {
      if (c == '\b') {
        if (!plain.empty()) plain.pop_back();
      } else {
        plain += c;
      }
    }
    return plain;
  }

  // Code points, as a terminal gives each one column here.
  static size_t Columns(const std::string& line) {
    size_t columns = 0;
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80 ? 1 : 0;
    return columns;
  }

  fs::path page_;
  std::vector<std::string> lines_;
};

TEST_F(DbutilManTest, FitsEightyColumnsAndHasTheOperatorsSections) {
  for (const std::string& line : lines_) EXPECT_LE(Columns(line), 80u) << line;
  for (const char* section : {"COMMANDS", "POINTS IN TIME", "CURSORS", "RETENTION", "EXAMPLES",
                              "EXIT STATUS"}) {
    EXPECT_NE(std::find(lines_.begin(), lines_.end(), section), lines_.end()) << section;
  }
}

TEST_F(DbutilManTest, EveryQuestionOfTheExamplesIsACommandLineDbutilTakes) {
  SeedDay(DayFile(2026, 12, 22), 2026, 12, 22, {{3, 10, 0, 4, "door 3 forced"}});
  const auto examples = std::find(lines_.begin(), lines_.end(), "EXAMPLES");
  ASSERT_NE(examples, lines_.end());
  size_t asked = 0;
  for (auto it = examples; it != lines_.end() && *it != "SEE ALSO"; ++it) {
    const size_t prompt = it->find("$ dbutil ");
    if (prompt == std::string::npos) continue;
    // The dbutil part of the line, up to a pipe or a redirection.
    std::string command = it->substr(prompt + 2);
    command = command.substr(0, std::min(command.find(" | "), command.find(" > ")));
    // The reading questions only: follow runs on, and the others change or
    // need folders of the operator's.
    std::istringstream words(command);
    std::string tool, verb, next;
    words >> tool >> verb >> next;
    if ((verb != "log" && verb != "stats" && verb != "days" && verb != "check") ||
        next == "follow") {
      continue;
    }
    ++asked;
    const std::string line = "cd '" + data_.path().string() + "' && DB_UTILS_DATA_DIR='" +
                             data_.path().string() + "' '" + DbutilPath().string() + "'" +
                             command.substr(tool.size()) + " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_NE(WEXITSTATUS(status), 2) << "the man page asks: " << command;
  }
  EXPECT_GE(asked, 10u);
}

}  // namespace
}  // namespace dbutil_test
