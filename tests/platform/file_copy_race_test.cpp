// Racing no-replace copies onto one target: the situation of two threads
// creating the same day file at once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "folder_contents.h"
#include "platform/file_copy.h"
#include "temp_dir.h"

namespace {

TEST(FileCopyRaceTest, ExactlyOneNoReplaceCopyLandsWhole) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  db_test::TempDir dir;
  std::vector<std::string> sources;
  for (int t = 0; t < kThreads; ++t) {
    sources.push_back((dir.path() / ("source" + std::to_string(t))).string());
    // Distinct, sizeable contents so that a mix of two would show.
    db_test::WriteWholeFile(sources.back(), std::string(100000, static_cast<char>('a' + t)));
  }
  for (int round = 0; round < kRounds; ++round) {
    std::string target = (dir.path() / ("day" + std::to_string(round) + ".mdb")).string();
    std::atomic<int> landed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        if (db_utils::platform::CopyFileNoReplace(sources[t].c_str(), target.c_str())) ++landed;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(landed.load(), 1) << "round " << round;
    std::string content = db_test::ReadWholeFile(target);
    ASSERT_EQ(content.size(), 100000u);
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  }
  // Sources and one file per round; no temporary file survived.
  EXPECT_EQ(platform_test::NamesIn(dir.path()).size(),
            static_cast<std::size_t>(kThreads + kRounds));
}

}  // namespace
