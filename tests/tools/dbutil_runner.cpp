/*
 * Runs the dbutil program as a child process for tests, and prepares and inspects the files it
 * works on. One-shot runs and Background children both start through Spawn, which ties stdin,
 * stdout and stderr to files in a temporary folder; the output is read back from there and the
 * wait status goes through ExitCode. RunOnTerminal takes its own path, through a pseudo-terminal.
 * The rest builds SQLite log files, parses JSON, CSV and time text, and captures or write-protects
 * folder trees so that a test can compare state before and after a run.
 */
#include "dbutil_runner.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

extern char** environ;

#include "local_time.h"

namespace dbutil_test {
namespace fs = std::filesystem;

namespace {

// The user that RunAsNobody runs dbutil as, by number (no name lookup).
constexpr const char* kNobody = "65534";

// Returns the child's pid, or -1 when it could not be started. The file at in must already exist,
// because it is opened without O_CREAT.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& in, const fs::path& out,
            const fs::path& err, bool asNobody = false) {
  std::vector<std::string> argv_text;
  if (asNobody) {
    // The "--" ends setpriv's own options, so that dbutil's path and arguments, such as --version,
    // are passed on untouched.
    argv_text = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                 std::string("--regid=") + kNobody, "--clear-groups", "--"};
  }
  argv_text.push_back(DbutilPath().string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text, so argv_text must not grow or change from here until the
  // spawn is done.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these files before the exec, still as the calling user. With asNobody the
  // switch of user comes later, inside setpriv, so the 0600 files need not be open to that user.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Folds a wait status into one number the way shells do: a normal exit gives its own code, and
// death by signal gives 128 plus the signal, so SIGKILL (9) becomes 137.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

fs::path DbutilPath() { return db_test::BuildDir() / "bin" / "dbutil"; }

namespace {

// Captures through files rather than pipes, so a child with much output cannot block on a full
// pipe while the parent waits. If the spawn fails, the Result comes back as default-constructed.
Result RunCapturing(const std::vector<std::string>& args, const std::string& input,
                    bool asNobody) {
  db_test::TempDir capture;
  const fs::path in = capture.path() / "stdin";
  // The temporary stream closes at the end of this statement, so the whole input is in the file
  // before the child opens it.
  std::ofstream(in, std::ios::binary) << input;
  const pid_t pid =
      Spawn(args, in, capture.path() / "stdout", capture.path() / "stderr", asNobody);
  Result result;
  if (pid < 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.code = ExitCode(status);
  result.out = db_test::ReadWholeFile(capture.path() / "stdout");
  result.err = db_test::ReadWholeFile(capture.path() / "stderr");
  return result;
}

}  // namespace

Result Run(const std::vector<std::string>& args, const std::string& input) {
  return RunCapturing(args, input, false);
}

// An empty string means RunAsNobody can be used; otherwise the text is the reason to report when
// skipping.
std::string WhyNotAsNobody() {
  if (geteuid() != 0) return "only root can run dbutil as another user here";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "setpriv (util-linux) is not installed";
  // The build tree must be open to that user (it is not under a private home).
  static const bool runs = RunCapturing({"--version"}, "", true).code == 0;
  if (!runs) return "user nobody cannot run " + DbutilPath().string();
  return "";
}

Result RunAsNobody(const std::vector<std::string>& args, const std::string& input) {
  return RunCapturing(args, input, true);
}

Background::Background(const std::vector<std::string>& args) {
  const fs::path in = capture_.path() / "stdin";
  // Creates an empty stdin file, so the child meets end of file at once instead of failing to open
  // it.
  std::ofstream(in, std::ios::binary).flush();
  pid_ = Spawn(args, in, capture_.path() / "stdout", capture_.path() / "stderr");
}

Background::~Background() {
  // Kills and reaps a child that is still running. This body runs before the members are
  // destroyed, so the child is gone before capture_ is.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

// Polls without blocking. A child that never started counts as ended, so a loop waiting on this
// finishes. Once the child is reaped, ended_ keeps later calls from waiting on a pid that is no
// longer ours.
bool Background::Ended() {
  if (ended_ || pid_ < 0) return true;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

// Can follow Ended() or an earlier Wait(): the status is kept in status_, and a child already
// reaped is not waited for again.
Result Background::Wait() {
  if (!ended_ && pid_ > 0) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
  }
  Result result;
  result.code = pid_ > 0 ? ExitCode(status_) : -1;
  result.out = db_test::ReadWholeFile(capture_.path() / "stdout");
  result.err = db_test::ReadWholeFile(capture_.path() / "stderr");
  return result;
}

std::string Background::OutputSoFar() const { return db_test::ReadWholeFile(capture_.path() / "stdout"); }

void Background::Signal(int signal) {
  // After the child is reaped the system may give its pid to another process, hence the check on
  // ended_.
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// The child's stdin, stdout and stderr are all the same terminal, so both output streams arrive
// mixed in result.out and result.err is not filled in.
Result RunOnTerminal(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> argv_text{DbutilPath().string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Result result;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    // Set in the child after the fork, so the test process keeps its own environment.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(argv_text[0].c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process; 127 is the shell's code for a command that was not found.
    _exit(127);
  }
  char buffer[4096];
  // Output is drained before waitpid, since a child writing to a full terminal buffer would block
  // and never exit.
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child closed its side
    }
  }
  close(terminal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.code = ExitCode(status);
  return result;
}

std::string DayText(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// Every insert commits on its own, so a reader can see the rows arrive one by one. All rows share
// the same stamp.
void AppendRows(const fs::path& file, int64_t stamp, const std::vector<std::string>& notes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // A reader (a follower that is looking at the file) may hold its lock a moment.
  sqlite3_busy_timeout(db, 5000);
  for (const std::string& note : notes) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Log_Table (logTime, logType, logNote) "
                                     "VALUES (?, 2, ?)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(insert, 1, stamp);
    sqlite3_bind_text(insert, 2, note.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

// Takes only lines ended by a newline, so a half-written last line from a running child is left
// out. A complete line that is not JSON, an empty one included, makes parse throw.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> rows;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(nlohmann::json::parse(out.substr(start, end - start)));
  }
  return rows;
}

// Keeps what stands before the second colon: "a:b:c" gives "a:b". With fewer than two colons the
// whole text comes back.
std::string CursorPosition(const std::string& cursor) {
  const size_t first = cursor.find(':');
  return first == std::string::npos ? cursor : cursor.substr(0, cursor.find(':', first + 1));
}

void WriteGarbage(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The bytes are the same on each run (0x00, 0xEF, 0xDE and so on), so a failing test can be
  // repeated. The first byte is zero, so the file does not start with SQLite's header text.
  for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) & 0xFF));
}

// Works through the text one character at a time; commas and newlines inside quotes belong to the
// field. For example, a,"x""y" gives the two fields a and x"y. An empty line gives a row with one
// empty field.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote, so the second is skipped and
      // the field stays open.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  // Picks up a last row that has no newline after it.
  if (!field.empty() || !row.empty()) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

// trace_ is given a path inside data_, so data_ has to be declared before trace_ in the class.
DbutilFixture::DbutilFixture() : trace_("DB_UTILS_TRACE", (data_.path() / "trace.log").string()) {
  db_test::SeedDataDir(data_.path());
}

std::vector<std::string> DbutilFixture::WithDataDir(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--data-dir", data_.str()});
  return args;
}

Result DbutilFixture::Dbutil(std::vector<std::string> args, const std::string& input) {
  return dbutil_test::Run(WithDataDir(std::move(args)), input);
}

// Returns a null JSON value after recording a failure when the output cannot be parsed. The exit
// code is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
nlohmann::json DbutilFixture::DbutilJson(std::vector<std::string> args) {
  args.push_back("--format");
  args.push_back("json");
  const Result result = Dbutil(args);
  EXPECT_EQ(result.code, 0) << result.err << "library trace:\n"
                            << db_test::ReadWholeFile(data_.path() / "trace.log");
  try {
    return nlohmann::json::parse(result.out);
  } catch (const nlohmann::json::exception& error) {
    ADD_FAILURE() << "not JSON: " << error.what() << "\n" << result.out;
    return nullptr;
  }
}

fs::path DbutilFixture::DayFile(int year, int month, int day) const {
  return LogDir() / (DayText(year, month, day) + ".mdb");
}

void DbutilFixture::SeedDay(const fs::path& file, int year, int month, int day,
                            const std::vector<SeedRow>& rows) {
  // log.mdb serves as the template that brings Log_Table along, so it must exist first. Rows it
  // already holds are carried into the new file.
  fs::copy_file(LogDir() / "log.mdb", file, fs::copy_options::overwrite_existing);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, ?, ?)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);  // one commit for the whole day
  for (const SeedRow& row : rows) {
    sqlite3_bind_int64(insert, 1, LocalStampOf(year, month, day, row.hour, row.minute, row.second));
    sqlite3_bind_int(insert, 2, row.type);
    sqlite3_bind_text(insert, 3, row.note.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // A statement has to be reset before it can take new values for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Maps each path relative to root to its type, permissions and, for regular files, content. Two
// snapshots are equal when none of these changed; time stamps are not part of it, nor is root
// itself.
std::map<std::string, std::string> TreeSnapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // symlink_status describes a link itself instead of what it points to.
    const fs::file_status status = entry.symlink_status();
    std::string value = std::to_string(static_cast<int>(status.type())) + " " +
                        std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (status.type() == fs::file_type::regular) value += db_test::ReadWholeFile(entry.path());
    tree[fs::relative(entry.path(), root).string()] = std::move(value);
  }
  return tree;
}

// The where text goes into the SQL as it stands; text is bound to its first placeholder if there
// is one, as in "logNote = ?".
std::vector<SqlRow> SqlRows(const fs::path& file, const std::string& where,
                            const std::string& text) {
  std::vector<SqlRow> rows;
  sqlite3* db = nullptr;
  // With immutable=1 SQLite takes no locks and creates no side files, so looking at the file does
  // not disturb it.
  const std::string uri = "file:" + file.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    // A failed open can still hand back a handle, which has to be closed too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* select = nullptr;
  const std::string sql =
      "SELECT logNo, logTime, logType, logNote FROM Log_Table WHERE " + where + " ORDER BY logNo";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    if (sqlite3_bind_parameter_count(select) > 0) {
      sqlite3_bind_text(select, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(select) == SQLITE_ROW) {
      const unsigned char* note = sqlite3_column_text(select, 3);
      rows.push_back(SqlRow{sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                            sqlite3_column_int(select, 2),
                            note ? reinterpret_cast<const char*>(note) : ""});
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

namespace {

std::vector<fs::path> Folders(const fs::path& root) {
  // The iterator does not yield root itself, so it is put in first.
  std::vector<fs::path> folders{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  return folders;
}

}  // namespace

// Moves the process into its own mount namespace once; this lasts for the rest of the process. On
// failure, why holds the reason and a later call tries again.
bool OwnMountNamespace(std::string& why) {
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("no mount namespace of its own: ") + std::strerror(errno);
      return false;
    }
    unshared = true;
  }
  return true;
}

// On success path_ names the folder to use; on a failed mount it stays empty and why_ tells the
// reason. Root is not held back by permission bits, so it gets a read-only mount, while other
// users have the write bits removed.
ReadOnlyView::ReadOnlyView(const fs::path& folder) : folder_(folder) {
  if (geteuid() != 0) {
    std::error_code ec;
    // Only folders change, which stops entries from being created, renamed or deleted. The files
    // keep their own modes.
    for (const fs::path& dir : Folders(folder)) {
      fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write,
                      fs::perm_options::remove, ec);
    }
    if (ec) {
      why_ = "cannot take the write bits off " + folder.string();
    } else {
      path_ = folder;
    }
    return;
  }
  if (!OwnMountNamespace(why_)) return;
  const fs::path view = holder_.path() / "view";
  fs::create_directories(view);
  if (mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_ = std::string("no bind mount: ") + std::strerror(errno);
    return;
  }
  // Set before the remount, so the destructor also detaches the bind mount when the next step
  // fails.
  mounted_ = true;
  // Linux ignores MS_RDONLY on the first bind call, so read-only takes this second remount.
  if (mount(nullptr, view.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    why_ = std::string("no read-only remount: ") + std::strerror(errno);
    return;
  }
  path_ = view;
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_) {
    // Detached here, before holder_ and the mount point inside it are destroyed. MNT_DETACH works
    // even while something still uses the mount.
    umount2((holder_.path() / "view").c_str(), MNT_DETACH);
  } else if (!path_.empty()) {
    std::error_code ec;
    for (const fs::path& dir : Folders(folder_)) {
      fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add, ec);
    }
  }
}

// Returns microseconds in UTC, or INT64_MIN for any other shape. For
// 2024-03-05T10:00:00.250000+02:00 the offset is 7200 seconds, so the result is the stamp of
// 08:00:00 UTC plus 250000.
int64_t ParseIsoTime(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offsetHours = 0,
      offsetMinutes = 0;
  char micros[8] = {};
  char sign = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6[0-9]%c%2d:%2d%n", &year, &month, &day,
                  &hour, &minute, &second, micros, &sign, &offsetHours, &offsetMinutes,
                  &used) != 10 ||
      used != static_cast<int>(text.size()) || std::strlen(micros) != 6 ||
      (sign != '+' && sign != '-')) {
    return INT64_MIN;
  }
  const int64_t offset = (offsetHours * 3600 + offsetMinutes * 60) * (sign == '-' ? -1 : 1);
  return db_test::StampOfUtc(year, month, day, hour, minute, second) - offset * 1000000 +
         std::atoll(micros);
}

void LocalToday(int& year, int& month, int& day) {
  const time_t now = time(nullptr);
  tm fields{};
  localtime_r(&now, &fields);
  // struct tm counts years from 1900 and months from 0.
  year = fields.tm_year + 1900;
  month = fields.tm_mon + 1;
  day = fields.tm_mday;
}

int64_t LocalStampOf(int year, int month, int day, int hour, int minute, int second) {
  return db_test::StampOfLocal(year, month, day, hour, minute, second);
}

}  // namespace dbutil_test
