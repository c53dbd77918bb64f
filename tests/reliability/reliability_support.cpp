/*
 * Looks at a store from outside the library and runs helper processes for the tests. The database
 * helpers each open an SQLite connection of their own and close it before returning, so no handle
 * outlives a call. A key file's name and content are tied together: StampOfKeyFile reads the stamp
 * from the name, DecodeKeyFile uses its bytes as the cipher key, and CheckKeyFile chains the two.
 * A ChildProcess forks in its constructor, gathers pipe bytes in buffer_ through FillBuffer and
 * hands them out through ReadLine; once reaped_ is set, its pid is neither signalled nor waited
 * for again.
 */
#include "reliability_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "db_utils/host_services.h"

namespace reliability {

// atoi gives 0 for text without a leading number, so an unset variable, "abc", "0" and "-3" all
// yield the fallback, while "12" yields 12.
int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

std::string IntegrityCheck(const fs::path& database) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database that would
  // pass the check.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite usually returns a handle even when the open fails; it carries the message and must
    // still be closed. It is null only when it could not be allocated.
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return "cannot open: " + why;
  }
  sqlite3_busy_timeout(db, 5000);
  std::string result;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
    result = std::string("cannot check: ") + sqlite3_errmsg(db);
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      if (!result.empty()) result += "; ";
      result += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    if (rc != SQLITE_DONE) result += std::string(" (") + sqlite3_errmsg(db) + ")";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return result;
}

std::vector<std::string> QueryColumn(const fs::path& database, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", database.c_str(), db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to SQLite only until the next step, so it is copied into the row list at
      // once.
      const unsigned char* text = sqlite3_column_text(st, 0);
      rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", database.c_str(), sql.c_str(), sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

bool Exec(const fs::path& database, const std::string& sql, std::string* error) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  char* message = nullptr;
  if (ok) ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  // A failed open leaves message null, so the text comes from the connection and has to be copied
  // before the close below.
  if (!ok && error) *error = message ? message : (db ? sqlite3_errmsg(db) : "open failed");
  sqlite3_free(message);
  sqlite3_close(db);
  return ok;
}

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first: for a shorter s the subtraction would wrap and compare would throw.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::vector<fs::path> DatabaseFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error_code overloads a missing directory gives an empty list, and an error on the way
  // ends the walk, instead of throwing.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && EndsWith(it->path().filename().string(), ".mdb")) {
      out.push_back(it->path());
    }
  }
  return out;
}

std::vector<fs::path> StrayFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string name = it->path().filename().string();
    // A migration record (".mdb.migration") stays beside an old file whose
    // migration a cut interrupted.
    if (EndsWith(name, ".mdb") || EndsWith(name, ".mdb-wal") || EndsWith(name, ".mdb-shm") ||
        EndsWith(name, ".mdb-journal") || EndsWith(name, ".mdb.migration") ||
        EndsWith(name, ".dat") || name == "master.key") {
      continue;
    }
    // A temporary such as ".user.mdb.tmp-41-3-1f" has none of the endings above, so it is listed
    // here.
    out.push_back(it->path());
  }
  return out;
}

std::string KeyFileName(int64_t stamp) {
  char name[32];
  // Unsigned bits make the shift and mask work for negative stamps too: -1 gives sixteen F digits,
  // 0xDEADBEEF gives "00000000DEADBEEF.dat".
  auto bits = static_cast<uint64_t>(stamp);
  std::snprintf(name, sizeof name, "%08X%08X.dat", static_cast<unsigned>(bits >> 32),
                static_cast<unsigned>(bits & 0xFFFFFFFFu));
  return name;
}

bool StampOfKeyFile(const fs::path& file, int64_t* stamp) {
  std::string name = file.filename().string();
  // Sixteen hex digits and the four characters of ".dat" make 20.
  if (name.size() != 20 || !EndsWith(name, ".dat")) return false;
  unsigned long long bits = 0;
  for (int i = 0; i < 16; ++i) {
    char c = name[static_cast<std::size_t>(i)];
    // Lower-case digits are refused, since KeyFileName prints capitals only.
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // Each digit adds four bits ("1F" is 1 * 16 + 15 = 31), so sixteen digits fill 64 bits without
    // overflow.
    bits = bits * 16 + static_cast<unsigned>(digit);
  }
  *stamp = static_cast<int64_t>(bits);
  return true;
}

bool DecodeKeyFile(const fs::path& file, int64_t stamp, std::string* password) {
  std::ifstream in(file, std::ios::binary);
  char encoded[256] = {};
  in.read(encoded, sizeof encoded);
  // A shorter file is refused here; a longer one is not noticed, because only the first 256 bytes
  // are read. CheckKeyFile therefore compares the size before it decodes.
  if (in.gcount() != 256) return false;
  char plain[64] = {};
  unsigned char key[8];
  std::memcpy(key, &stamp, sizeof key);
  if (_host_cipher_Decrypt(plain, sizeof plain, encoded, key) != 1) return false;
  // strnlen stops at the buffer's end, as a text filling all 64 bytes has no terminator.
  if (password) *password = std::string(plain, strnlen(plain, sizeof plain));
  return true;
}

std::string CheckKeyFile(const fs::path& file) {
  int64_t stamp = 0;
  if (!StampOfKeyFile(file, &stamp)) return file.string() + ": not named after a stamp";
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size != 256) return file.string() + ": " + std::to_string(size) + " bytes";
  if (!DecodeKeyFile(file, stamp, nullptr)) return file.string() + ": does not decode";
  return {};
}

std::vector<std::string> ReadLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // getline strips only the "\n", and binary mode leaves the "\r" in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int CountLinesContaining(const fs::path& file, const std::string& needle) {
  int n = 0;
  // The comparison adds 0 or 1, so a line holding the needle twice counts once.
  for (const std::string& line : ReadLines(file)) n += line.find(needle) != std::string::npos;
  return n;
}

std::size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  // statm counts pages: 1000 resident pages of 4096 bytes are 4,096,000 bytes.
  return n == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a program started meanwhile by another thread
  // cannot inherit the write end and hold back the end of stream.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The child: the pipe's write end becomes descriptor 3.
    if (dup2(fds[1], 3) < 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and the buffered output that fork copied from the test
    // process.
    _exit(127);
  }
  // While the parent kept its own write end open, reading would never reach the end of the stream.
  close(fds[1]);
  fd_ = fds[0];
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    // A process stuck where even SIGKILL waits (a file system that stopped
    // answering) is left to init rather than hanging the test.
    int status = 0;
    WaitFor(30000, &status);
  }
  if (fd_ >= 0) close(fd_);
}

bool ChildProcess::FillBuffer(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  // A closed write end also wakes poll; read then delivers what is left and after that returns 0.
  if (r <= 0) return false;
  char chunk[4096];
  ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
  for (;;) {
    // Buffered text is served before the pipe is touched: after "a\nb\nc" two calls return "a" and
    // "b", and "c" waits for its newline.
    std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    if (fd_ < 0 || !FillBuffer(timeout_ms)) return false;
  }
}

void ChildProcess::Kill(int signal) {
  // After reaping, the system may give the pid to another process, which a late signal would hit.
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

int ChildProcess::Wait() {
  int status = 0;
  if (pid_ > 0 && !reaped_) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status;
}

bool ChildProcess::WaitFor(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t done = waitpid(pid_, status, WNOHANG);
    // An error other than an interruption means there is no child left to wait for, so it counts
    // as ended.
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      reaped_ = true;
      return true;
    }
    // Tested after waitpid, so even a timeout of 0 checks the process once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::string> ChildProcess::DrainLines() {
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(&line, 0)) lines.push_back(line);
  // A last line without its newline (cut by the kill) is not a report.
  return lines;
}

}  // namespace reliability
