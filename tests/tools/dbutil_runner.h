// Runs dbutil as an operator would: a separate process with arguments,
// optional stdin text, and its stdout, stderr and exit code captured; plus
// helpers that build data directories for it.
//
// Thread-safety: Run may be called from several threads; each child has its
// own capture files. A fixture's directory belongs to one test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace dbutil_test {

struct Result {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

std::filesystem::path DbutilPath();

// Runs dbutil with the arguments; `input` becomes its stdin.
Result Run(const std::vector<std::string>& args, const std::string& input = "");

// The same as the unprivileged user nobody (uid and gid 65534, through
// setpriv), with the environment of this process. Only where
// WhyNotAsNobody() is empty; else it says why not.
Result RunAsNobody(const std::vector<std::string>& args, const std::string& input = "");
std::string WhyNotAsNobody();

// A dbutil started in the background with stdout and stderr to files.
class Background {
 public:
  explicit Background(const std::vector<std::string>& args);
  ~Background();  // kills a child that is still running
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // True when the child has ended; then result() holds its outcome.
  bool Ended();
  Result Wait();
  // What the child has written to stdout so far.
  std::string OutputSoFar() const;
  // Sends a signal to a child that is still running.
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  db_test::TempDir capture_;
};

// Runs dbutil with a pseudo-terminal as stdin, stdout and stderr, and the
// extra environment variables; out holds what reached the terminal.
Result RunOnTerminal(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env);

// A date as dbutil reads and shows it, and as day files are named: "2024-05-10".
std::string DayText(int year, int month, int day);

// Appends rows of type 2 at the stamp to a day file as a host's writer
// would: its own connection, one commit per row.
void AppendRows(const std::filesystem::path& file, int64_t stamp,
                const std::vector<std::string>& notes);

// The objects of JSON Lines output, one per line.
std::vector<nlohmann::json> JsonLines(const std::string& out);

// The position a cursor names, "DAY:NO", without its check.
std::string CursorPosition(const std::string& cursor);

// Replaces the file with 4 KiB that are no database at all.
void WriteGarbage(const std::filesystem::path& file);

// Rows split out of CSV text (RFC 4180 quotes understood).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// A seeded data directory and `dbutil --data-dir <it> ...` calls on it.
class DbutilFixture : public ::testing::Test {
 protected:
  DbutilFixture();

  Result Dbutil(std::vector<std::string> args, const std::string& input = "");
  std::vector<std::string> WithDataDir(std::vector<std::string> args) const;
  nlohmann::json DbutilJson(std::vector<std::string> args);  // exits 0, parses stdout

  std::filesystem::path LogDir() const { return data_.path() / "Log"; }
  std::filesystem::path DayFile(int year, int month, int day) const;

  // A day file from the template with rows at the given local times.
  struct SeedRow {
    int hour, minute, second;
    int type;
    std::string note;
  };
  void SeedDay(const std::filesystem::path& file, int year, int month, int day,
               const std::vector<SeedRow>& rows);

  db_test::TempDir data_;
  db_test::ScopedEnv trace_;
};

// Every entry under root (relative path -> type, mode and content), to
// show that a command changed no byte and no name.
std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root);

// A row of Log_Table as SQLite itself reads it.
struct SqlRow {
  int64_t no = 0;
  int64_t time = 0;
  int type = 0;
  std::string note;
  bool operator==(const SqlRow&) const = default;
};
// The rows of a day file that the statement's WHERE clause selects, in
// logNo order; the clause may use ?1 for the text given.
std::vector<SqlRow> SqlRows(const std::filesystem::path& file, const std::string& where = "1",
                            const std::string& text = "");

// Moves this test process (and the children it starts after) into a mount
// namespace of its own, once, so that the mounts a test makes end with it.
// False, with the reason in why, where that cannot be done (without root).
bool OwnMountNamespace(std::string& why);

// The folder as a process sees it that cannot write it: without root, the
// folder itself with its write bits taken off (put back at the end); as
// root, who writes through mode bits, a read-only bind mount in a mount
// namespace of this test process alone (so no mount outlives it), undone at
// the end. ok() is false, with the reason in why(), when neither works.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::filesystem::path& folder);
  ~ReadOnlyView();
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  db_test::TempDir holder_;
  std::filesystem::path folder_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

// The stamp of an RFC 3339 time "YYYY-MM-DDTHH:MM:SS.ffffff+HH:MM" (the
// offset says how to reach UTC; no time zone database is consulted), or
// INT64_MIN when the text is not one.
int64_t ParseIsoTime(const std::string& text);

// Today's local date.
void LocalToday(int& year, int& month, int& day);
int64_t LocalStampOf(int year, int month, int day, int hour, int minute, int second);

}  // namespace dbutil_test
