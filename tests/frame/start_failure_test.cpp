// _db_utils_Init says why it failed: for each deployment mistake one trace
// line "_db_utils_Init: <store> store: <cause>" that names the step and the
// cause, the result still 0, and no password in any line. Every case starts
// a fresh host process, so each one meets a driver manager that has read
// its own registration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Distinctive enough that finding it in a trace line cannot be chance.
constexpr char kAdminPassword[] = "Secret-9f3kQ-never-traced";
constexpr char kPrefix[] = "_db_utils_Init:";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files and settings of one start: a data folder, a copy of the
// templates and a registration of the driver, all of the test's own.
struct StartSetup {
  db_test::TempDir root;
  fs::path data = root.path() / "data";
  fs::path templates = root.path() / "templates";
  fs::path etc = root.path() / "etc";
  std::map<std::string, std::string> env;

  StartSetup() {
    fs::copy(db_test::DefaultDir(), templates, fs::copy_options::recursive);
    fs::create_directories(etc);
    fs::copy_file(db_test::BuildDir() / "etc" / "odbcinst.ini", etc / "odbcinst.ini");
    std::ofstream(etc / "odbc.ini").flush();
    env = {{"DB_UTILS_DATA_DIR", data.string()},
           {"DB_UTILS_DEFAULT_DIR", templates.string()},
           {"DB_UTILS_MASTER_KEY_FILE", (root.path() / "master.key").string()},
           {"DB_UTILS_ADMIN_PASSWORD", kAdminPassword},
           {"DB_UTILS_TRACE", (root.path() / "trace.log").string()},
           {"ODBCSYSINI", etc.string()},
           {"ODBCINI", (etc / "odbc.ini").string()}};
  }
};

struct Start {
  int exitCode = -1;
  std::string result;  // what the host printed: Init's result
  std::vector<std::string> trace;
};

// Runs the host with the process environment overridden by setup.env.
Start RunHost(const StartSetup& setup) {
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (setup.env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
  }
  for (const auto& [name, value] : setup.env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const fs::path out = setup.root.path() / "stdout";
  std::string program = START_HOST_PATH;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Start start;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return start;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  start.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  start.result = db_test::ReadWholeFile(out);
  while (!start.result.empty() && start.result.back() == '\n') start.result.pop_back();
  start.trace = Lines(db_test::ReadWholeFile(setup.root.path() / "trace.log"));
  return start;
}

struct FailureCase {
  const char* name;
  // Breaks one step of the start; returns the texts its line must hold.
  std::function<std::vector<std::string>(StartSetup&)> breakIt;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// Takes one template (a file or the Key folder) away from the copy; the
// store that needs it names its path.
FailureCase WithoutTemplate(const char* name, const char* store, const char* relative) {
  return {name, [store, relative](StartSetup& s) {
            fs::remove_all(s.templates / relative);
            return std::vector<std::string>{std::string("_db_utils_Init: ") + store +
                                            " store: the template " +
                                            (s.templates / relative).string() + " is missing"};
          }};
}

const FailureCase kCases[] = {
    {"DriverNotRegistered",
     [](StartSetup& s) {
       std::ofstream(s.etc / "odbcinst.ini", std::ios::trunc).flush();
       return std::vector<std::string>{"_db_utils_Init: user store: ",
                                       "\"Microsoft Access Driver (*.mdb)\" could not connect to " +
                                           (s.data / "user.mdb").string(),
                                       "[Driver Manager]"};
     }},
    {"DriverCannotBeLoaded",
     [](StartSetup& s) {
       const fs::path missing = s.root.path() / "gone" / "libdb_utils_odbc.so.0";
       std::ofstream(s.etc / "odbcinst.ini", std::ios::trunc)
           << "[Microsoft Access Driver (*.mdb)]\nDriver=" << missing.string() << "\n";
       return std::vector<std::string>{"_db_utils_Init: user store: ", "could not connect to ",
                                       "[Driver Manager]", missing.string()};
     }},
    {"TemplateFolderMissing",
     [](StartSetup& s) {
       const fs::path nowhere = s.root.path() / "no-templates";
       s.env["DB_UTILS_DEFAULT_DIR"] = nowhere.string();
       return std::vector<std::string>{"_db_utils_Init: log store: the template folder " +
                                       nowhere.string() + " is missing"};
     }},
    WithoutTemplate("DayFileTemplateMissing", "log", "Log/log.mdb"),
    WithoutTemplate("AccountTemplateMissing", "user", "user.mdb"),
    WithoutTemplate("KeyFolderTemplateMissing", "user", "Key/"),  // named as a folder
    WithoutTemplate("BookmarkTemplateMissing", "bookmark", "mark.mdb"),
    {"DataFolderCannotBeMade",
     [](StartSetup& s) {
       // A plain file where a folder must go: refused even to root.
       std::ofstream(s.root.path() / "plain").flush();
       const fs::path data = s.root.path() / "plain" / "data";
       s.env["DB_UTILS_DATA_DIR"] = data.string();
       return std::vector<std::string>{"_db_utils_Init: user store: cannot make the folder " +
                                       data.string() + ": " + std::strerror(ENOTDIR)};
     }},
};

// True when text holds ": [" + a five-character SQLSTATE + "] ".
bool QuotesSqlState(const std::string& text) {
  for (auto at = text.find(": ["); at != std::string::npos; at = text.find(": [", at + 1)) {
    if (at + 10 > text.size()) break;
    const std::string state = text.substr(at + 3, 5);
    if (text.compare(at + 8, 2, "] ") == 0 &&
        std::all_of(state.begin(), state.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ||
                                        std::isupper(static_cast<unsigned char>(c)); })) {
      return true;
    }
  }
  return false;
}

class StartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, OneLineNamesTheStepAndTheCause) {
  StartSetup setup;
  const std::vector<std::string> expected = GetParam().breakIt(setup);
  const Start start = RunHost(setup);
  ASSERT_EQ(start.exitCode, 0) << "the host did not end cleanly";
  EXPECT_EQ(start.result, "0");

  std::vector<std::string> initLines;
  for (const auto& line : start.trace) {
    if (line.rfind(kPrefix, 0) == 0) initLines.push_back(line);
    EXPECT_EQ(line.find(kAdminPassword), std::string::npos) << line;
  }
  ASSERT_EQ(initLines.size(), 1u) << "trace:\n" << ::testing::PrintToString(start.trace);
  for (const auto& text : expected) {
    EXPECT_NE(initLines[0].find(text), std::string::npos)
        << "missing \"" << text << "\" in: " << initLines[0];
  }
  // A failed connection quotes the driver manager's SQLSTATE.
  if (initLines[0].find("could not connect") != std::string::npos) {
    EXPECT_TRUE(QuotesSqlState(initLines[0])) << initLines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, StartFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same set-up unbroken starts and traces no start failure, so the lines
// above come from the breakage and nothing else.
TEST(StartFailure, AnUnbrokenStartTracesNothingOfTheKind) {
  StartSetup setup;
  const Start start = RunHost(setup);
  ASSERT_EQ(start.exitCode, 0);
  EXPECT_EQ(start.result, "1");
  for (const auto& line : start.trace) EXPECT_NE(line.rfind(kPrefix, 0), 0u) << line;
}

}  // namespace
