// Helpers shared by the reliability tests: looking into database files
// directly with SQLite, checking key files, listing what a data directory
// holds, and running a helper process whose reports arrive on a pipe.
//
// Thread-safety: the free functions keep no state and may be called from any
// thread; a ChildProcess belongs to the thread that started it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reliability {

namespace fs = std::filesystem;

// "ok" when PRAGMA integrity_check passes, else SQLite's complaint (or the
// reason the file could not be opened). Opening applies a pending WAL, as
// the next connection of the library would.
std::string IntegrityCheck(const fs::path& database);

// The first column of every row of a query, as text ("NULL" for null);
// empty when the file or the statement fails.
std::vector<std::string> QueryColumn(const fs::path& database, const std::string& sql);

// Runs a statement on a database file; false with the message in *error.
bool Exec(const fs::path& database, const std::string& sql, std::string* error = nullptr);

// Every database file under dir (recursively): names ending in ".mdb".
std::vector<fs::path> DatabaseFiles(const fs::path& dir);

// Files under dir that are neither databases, their SQLite side files
// (-wal, -shm, -journal), migration records, key files (".dat") nor the
// master key.
std::vector<fs::path> StrayFiles(const fs::path& dir);

// The name of a stamp's key file ("%08X%08X.dat", upper half first) and,
// back from a name, its stamp (false for another name).
std::string KeyFileName(int64_t stamp);
bool StampOfKeyFile(const fs::path& file, int64_t* stamp);

// A key file is sound when it holds exactly 256 bytes that decode, under
// the stamp in its name, through the host cipher. Empty when sound, else why not.
std::string CheckKeyFile(const fs::path& file);

// The password a key file decodes to under the given stamp; false when it
// does not decode.
bool DecodeKeyFile(const fs::path& file, int64_t stamp, std::string* password);

// Lines of a text file (a trace file), "\r\n" or "\n" removed.
std::vector<std::string> ReadLines(const fs::path& file);
int CountLinesContaining(const fs::path& file, const std::string& needle);

// The positive integer an environment variable holds, else fallback.
int EnvCount(const char* name, int fallback);

// Resident set size of this process in bytes, from /proc/self/statm.
std::size_t ResidentBytes();

// A helper program started with a pipe on its descriptor 3, on which it
// writes one report line per event with plain write() calls (each line is
// shorter than PIPE_BUF, so lines never interleave). One thread may read
// the lines (ReadLine, DrainLines) while another signals and waits.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits up to timeout_ms for a line; false at end of stream or timeout.
  bool ReadLine(std::string* line, int timeout_ms);
  // Sends a signal; then Wait() reaps the process.
  void Kill(int signal);
  // Waits for the end; the wait status.
  int Wait();
  // Waits up to timeout_ms for the end; true with the wait status in
  // *status once it has ended, false while it still runs.
  bool WaitFor(int timeout_ms, int* status);
  // Reads every line still in the pipe (after the process has ended).
  std::vector<std::string> DrainLines();

 private:
  bool FillBuffer(int timeout_ms);

  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

}  // namespace reliability
