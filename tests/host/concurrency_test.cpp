// The services under several threads at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/host_services.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 8;

// Each thread gets its own copy of the body and its index from 0 to 7. All are joined before the
// return, so what a body captures by reference outlives the threads. An ASSERT inside a body ends
// that thread's body, not the test.
template <class Body>
void RunThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto& th : threads) th.join();
}

TEST(StampConcurrency, StampsAreUniqueAndIncreasingInEveryThread) {
  constexpr int kPerThread = 20000;
  // Sized in advance, so each thread writes to its own vector and nothing is reallocated or locked
  // while they run.
  std::vector<std::vector<STAMP64>> stamps(kThreads, std::vector<STAMP64>(kPerThread));
  RunThreads([&](int t) {
    for (auto& s : stamps[t]) _host_time_Now(&s);
  });
  std::vector<STAMP64> all;
  for (const auto& mine : stamps) {
    // greater_equal finds a neighbour pair that stays equal or falls; finding none means the
    // thread's stamps rise strictly.
    ASSERT_TRUE(std::adjacent_find(mine.begin(), mine.end(), std::greater_equal<>()) == mine.end());
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // Sorting brings equal stamps from different threads side by side, so one pass over the 160000
  // values finds any repeat.
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
}

// One kind of line from every thread at once: most of them are counted as
// repeats; what is written arrives whole, and the lines written and counted
// add up to every line traced.
TEST(TraceConcurrency, EveryLineArrivesWholeWithOneNewline) {
  db_test::TempDir dir;
  fs::path file = dir.path() / "trace.log";
  db_test::ScopedEnv sink("DB_UTILS_TRACE", file.string());
  constexpr int kLines = 2000;
  const std::string padding(200, 'p');  // long lines make torn writes likelier
  // In a child process, whose exit writes the counts of repeats still open.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunThreads([&](int t) {
      for (int i = 0; i < kLines; ++i) {
        _host_util_Trace("thread %d line %d %s end\r\n", t, i, padding.c_str());
      }
    });
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all.find('\r'), std::string::npos);
  std::istringstream lines(all);
  const std::string tail = " " + padding + " end";
  std::vector<std::set<int>> seen(kThreads);
  std::string line;
  size_t written = 0;
  size_t traced = 0;  // the lines written and those counted in the repeats
  while (std::getline(lines, line)) {
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%n", &t, &i, &used), 2) << line;
    std::string rest = line.substr(static_cast<size_t>(used));
    // One kind of line beyond a few a second goes out as a count.
    unsigned long repeated = 0;
    const size_t count = rest.rfind(" ... repeated ");
    if (count != std::string::npos) {
      ASSERT_EQ(std::sscanf(rest.c_str() + count, " ... repeated %lu time", &repeated), 1) << line;
      rest.erase(count);
    } else {
      EXPECT_TRUE(seen[t].insert(i).second) << line;
      ++traced;
    }
    ASSERT_EQ(rest, tail) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    traced += repeated;
    ++written;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')), written);
  EXPECT_EQ(traced, size_t{kThreads} * kLines);
}

// Threads that all need the master key first at once share one key.
TEST(CipherConcurrency, RacingFirstUsersShareOneKey) {
  db_test::TempDir dir;
  db_test::ScopedEnv key_file("DB_UTILS_MASTER_KEY_FILE", (dir.path() / "k" / "master.key").string());
  std::array<unsigned char, 64> plain{};
  std::memcpy(plain.data(), "password", 9);
  std::vector<std::array<unsigned char, 256>> encoded(kThreads);
  // int rather than bool: a vector of bool packs its elements into shared words, and threads
  // writing neighbours would race.
  std::vector<int> ok(kThreads);
  RunThreads([&](int t) {
    int64_t key8 = 1000 + t;
    ok[t] = _host_cipher_Encrypt(plain.data(), 64, encoded[t].data(), &key8);
  });
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(ok[t], 1);
    int64_t key8 = 1000 + t;
    std::array<unsigned char, 64> back{};
    // A thread that had encrypted under a key of its own, later replaced by another thread's,
    // would fail here.
    ASSERT_EQ(_host_cipher_Decrypt(back.data(), 64, encoded[t].data(), &key8), 1) << t;
    EXPECT_EQ(back, plain);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "k"), {}), 1);
}

TEST(PathConcurrency, EachThreadKeepsItsOwnResult) {
  db_test::ScopedEnv data("DB_UTILS_DATA_DIR", "/srv/db_utils/data/");
  RunThreads([](int) {
    for (int i = 0; i < 2000; ++i) {
      // Both pointers are fetched before either is checked, so a buffer shared by the two calls
      // would show up as a wrong data path.
      const char* data_dir = _host_path_Data();
      const char* default_dir = _host_path_Default();
      ASSERT_STREQ(data_dir, "/srv/db_utils/data");
      ASSERT_NE(default_dir[0], '\0');
    }
  });
}

TEST(TimeConcurrency, LocalConversionsFromManyThreadsAgree) {
  const STAMP64 stamp = 1797968701123456;
  CALTIME expected{};
  // Computed before the threads start, as the undisturbed result to compare with.
  _host_time_ToLocal(&stamp, 0, &expected);
  RunThreads([&](int) {
    for (int i = 0; i < 2000; ++i) {
      CALTIME got{};
      _host_time_ToLocal(&stamp, 0, &got);
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
      CALTIME now{};
      _host_time_NowLocal(&now, 0);
      char text[64];
      _host_time_NowText(text, 0, 0);
      // 23 is the length of a text such as 2026-12-22T19:45:01.123.
      ASSERT_EQ(std::strlen(text), 23u);
    }
  });
}

}  // namespace
