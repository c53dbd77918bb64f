// The bash completion of dbutil, run in bash against the built tool: the
// words offered at each point of a command line.
#include <cstdlib>
#include <fstream>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

namespace fs = std::filesystem;

// Each completion runs in a fresh, non-interactive bash: a generated script sources the completion
// code, fills in the variables bash would set on Tab, calls _dbutil and prints COMPREPLY.
class DbutilCompletionTest : public ::testing::Test {
 protected:
  // The words that completing the last of `words` offers, one per line.
  std::vector<std::string> Offered(const std::vector<std::string>& words) {
    const fs::path script = dir_.path() / "complete.sh";
    {
      // The inner scope closes the stream, so the whole script is written out before bash reads
      // it.
      std::ofstream out(script);
      out << "source '" << DBUTIL_COMPLETION_SCRIPT << "'\n"
          << "COMP_WORDS=('" << DbutilPath().string() << "'";
      // words[0] is replaced by the path of the built tool. Words go inside single quotes, so an
      // empty one still counts as an element, and none may contain a single quote itself.
      for (size_t i = 1; i < words.size(); ++i) out << " '" << words[i] << "'";
      // The index of the last word: {"dbutil", "log", ""} gives 2, the empty word being completed.
      // `words` must not be empty, or the subtraction wraps around.
      out << ")\nCOMP_CWORD=" << words.size() - 1 << "\n_dbutil\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    }
    const fs::path output = dir_.path() / "offered";
    const std::string command = "bash '" + script.string() + "' > '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> offered;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
      // For an empty COMPREPLY printf still prints one blank line; dropping it makes "nothing
      // offered" an empty vector.
      if (!line.empty()) offered.push_back(line);
    }
    return offered;
  }

  db_test::TempDir dir_;
};

TEST_F(DbutilCompletionTest, OffersTheCommandsOptionsAndChoicesOfEachLevel) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;  // all of these, in any order
    // Words offered that are in neither list do not fail the case.
    std::vector<std::string> notOffered;
  };
  const Case cases[] = {
      {{"dbutil", ""}, {"log", "days", "user", "mark", "migrate", "check", "backup"}, {"write"}},
      {{"dbutil", "ba"}, {"backup"}, {"log"}},
      {{"dbutil", "log", ""}, {"follow", "write"}, {"backup"}},
      {{"dbutil", "--data-dir", "/tmp", "log", "write", "--"}, {"--yes", "--forced", "--trace"}, {"--page"}},
      {{"dbutil", "backup", "--w"}, {"--with-master-key"}, {}},
      {{"dbutil", "log", "--format", ""}, {"table", "csv", "json"}, {"follow"}},
      {{"dbutil", "log", "-o", ""}, {"table", "jsonl", "cat"}, {"follow"}},
      {{"dbutil", "--trace", ""}, {"stderr", "off"}, {"log"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> offered = Offered(c.words);
    for (const std::string& word : c.offered) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end())
          << word << " for " << testing::PrintToString(c.words) << ": "
          << testing::PrintToString(offered);
    }
    for (const std::string& word : c.notOffered) {
      EXPECT_EQ(std::find(offered.begin(), offered.end(), word), offered.end())
          << word << " for " << testing::PrintToString(c.words);
    }
    // Sorting a copy puts equal words side by side for adjacent_find, while the message keeps the
    // order offered.
    std::vector<std::string> once = offered;
    std::sort(once.begin(), once.end());
    EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end())
        << "a word offered twice: " << testing::PrintToString(offered);
  }
}

}  // namespace
}  // namespace dbutil_test
