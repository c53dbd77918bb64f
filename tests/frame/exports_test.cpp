// The library's boundary: exactly the 21 exports, the ten host services
// imported (not compiled in), and the lifecycle of the stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "db_utils/db_utils.h"
#include "temp_dir.h"

namespace {

const std::set<std::string> kExports = {
    "_db_utils_Init",   "_db_utils_Exit",      "_db_utils_IsOldVer", "_db_utils_Update",
    "_db_log_Insert",   "_db_log_Direct",      "_db_log_System",     "_db_log_User",
    "_db_log_Network",  "_db_log_Event",       "_db_log_SystemForced", "_db_log_Search",
    "_db_user_Insert",  "_db_user_Delete",     "_db_user_Update",    "_db_user_Search",
    "_db_user_Login",   "_db_user_GetLoginUser", "_db_mark_Insert",  "_db_mark_Delete",
    "_db_mark_Search"};

const std::set<std::string> kHostServices = {
    "_host_path_Data",     "_host_path_Default",   "_host_time_Now",
    "_host_time_NowLocal", "_host_time_NowText",   "_host_time_ToLocal",
    "_host_cipher_Encrypt", "_host_cipher_Decrypt", "_host_util_MakeDirs",
    "_host_util_Trace"};

// Names from the dynamic symbol table, as nm reports them; the symbol
// version ("@@DB_UTILS_0") is cut off unless withVersion.
std::set<std::string> DynamicSymbols(const char* flags, bool withVersion = false) {
  std::string cmd = std::string("nm -D ") + flags + " '" + DB_UTILS_LIBRARY_PATH + "'";
  std::set<std::string> names;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe) != nullptr) {
    std::string s(line.data());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    auto pos = s.find_last_of(' ');
    std::string name = pos == std::string::npos ? s : s.substr(pos + 1);
    auto at = name.find('@');
    if (at != std::string::npos && !withVersion) name.resize(at);
    if (!name.empty()) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Exports, DynamicTableHoldsExactlyTheTwentyOneEntryPoints) {
  std::set<std::string> defined = DynamicSymbols("--defined-only");
  ASSERT_FALSE(defined.empty()) << "nm could not read " << DB_UTILS_LIBRARY_PATH;
  // The version script hides everything else: no helper, no C++ symbol, no
  // data object of the library or of what it links in. Only the version
  // node itself is listed beside them.
  EXPECT_EQ(defined.erase("DB_UTILS_0"), 1u);
  EXPECT_EQ(defined, kExports);
}

TEST(Exports, EveryEntryPointCarriesTheInterfaceVersion) {
  std::set<std::string> versioned;
  for (const auto& name : DynamicSymbols("--defined-only", true)) {
    if (name.rfind("_db_", 0) == 0) versioned.insert(name);
  }
  std::set<std::string> expected;
  for (const auto& name : kExports) expected.insert(name + "@@DB_UTILS_0");
  EXPECT_EQ(versioned, expected);
}

TEST(Exports, HostServicesAreImportedNotCompiledIn) {
  std::set<std::string> undefined = DynamicSymbols("--undefined-only");
  for (const auto& name : kHostServices) {
    EXPECT_EQ(undefined.count(name), 1u) << name << " should be an undefined dynamic symbol";
  }
  std::set<std::string> defined = DynamicSymbols("--defined-only");
  for (const auto& name : kHostServices) EXPECT_EQ(defined.count(name), 0u) << name;
}

// A data directory for the stores to start in.
class RunningExports : public ::testing::Test {
 protected:
  RunningExports() { db_test::SeedDataDir(data_.path()); }
  void TearDown() override { _db_utils_Exit(); }

  db_test::TempDir data_;
  db_test::ScopedEnv env_{"DB_UTILS_DATA_DIR", data_.str()};
  db_test::ScopedEnv key_{"DB_UTILS_MASTER_KEY_FILE", data_.str() + "/master.key"};
};

// Every export's answer without a store is one table in the hostile-input
// tests; here the lifecycle over the real host services.
TEST_F(RunningExports, InitTwiceExitTwiceAndStartAgain) {
  EXPECT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_utils_Init(), 1);  // a second call creates nothing
  _db_utils_Exit();
  EXPECT_EQ(_db_log_System("no store"), 0);
  _db_utils_Exit();
  // A new start after Exit brings a new writer and queue.
  ASSERT_EQ(_db_utils_Init(), 1);
  EXPECT_EQ(_db_log_System("again"), 1);
}

}  // namespace
