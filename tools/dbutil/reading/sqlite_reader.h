// Read-only access to the database files with the SQLite C API, for every
// command that looks without changing anything. Nothing here writes, and
// nothing leaves a file behind:
//
// - A WAL database that no writer has open has no "-wal" beside it, and its
//   main file holds every committed row. A read-only connection would still
//   create "-wal" and "-shm" (and leave them), so it is opened immutable:
//   no locks, no side files.
// - A WAL database with both "-wal" and "-shm" beside it (a writer has it
//   open, or left them) is opened read-only with the "-shm" read-only too
//   (readonly_shm): it sees the committed rows in the "-wal", and changes
//   neither file. A plain read-only connection would write its read mark
//   into a live writer's "-shm", and rebuild the "-shm" that a killed
//   writer left; with the index read-only, SQLite reads beside a live
//   writer through its index and beside a dead one from the "-wal" into
//   memory.
// - A "-wal" without its "-shm" (a writer stopped without closing): SQLite
//   could read it only by creating the "-shm", so the file is read
//   immutable and warning() says that the rows in the "-wal" are not shown.
// - A rollback-journal database is opened read-only; readers create nothing.
//
// The same holds when the folder cannot be written: both side files present
// read through a read-only connection, anything else immutable.
//
// A writer that comes or goes while a file is read (its side files appear or
// vanish) can fail the read where opening afresh would succeed: an object
// opens afresh once in its life for that, whether the open itself or a
// later read (Read) met it. For the instant in which a writer makes,
// rebuilds or removes its "-shm", a read-only index cannot be read at all
// (SQLite answers that it would have to write it, or cannot open it): an
// open waits that out, up to the reader's busy timeout, as it waits out a
// lock. So does every statement's first step, which can find the index
// half-written by a commit in progress.
//
// Faults are told apart (fault_text.h), in the words that every command
// uses for them.
//
// Thread-safety: one ReadOnlyDatabase, with its statements, per thread.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/tool_error.h"
#include "platform/busy_wait.h"
#include "reading/fault_text.h"

namespace dbutil {

class ReadError : public ToolError {
 public:
  // sentence names the file; detail is SQLite's own word for the fault, and
  // code its extended result code (0 for a fault found without SQLite).
  ReadError(ReadFault fault, const std::string& sentence, std::string detail = "", int code = 0)
      : ToolError(sentence), fault_(fault), detail_(std::move(detail)), code_(code) {}
  ReadFault fault() const { return fault_; }
  const std::string& detail() const { return detail_; }
  int code() const { return code_; }

 private:
  ReadFault fault_;
  std::string detail_;
  int code_;
};

// How long a reader waits for a lock before it reports "locked, retry". The
// host's writer commits in short steps; a lock held longer is worth telling.
inline constexpr std::chrono::milliseconds kReaderBusyTimeout{2000};

class ReadOnlyDatabase {
 public:
  // kLooking: the rules above, for commands that only look. kCopying: a
  // read-only connection that takes SQLite's locks whatever side files are
  // there, for a copy that must be consistent while a host writes (SQLite
  // may then create "-wal"/"-shm", which the copy removes again). Where this
  // process may not create or write those side files (a read-only file
  // system, a folder of another user), a copy reads by the rules above
  // instead (immutable() tells when it took no locks), and a "-wal" that
  // could only be read by making its "-shm" is refused (kUnreadable, with
  // why): its rows would be missing from the copy.
  enum class Purpose { kLooking, kCopying };

  // Called after every open of the connection (the first, and one made
  // afresh), e.g. to add SQL functions to it.
  using OnOpen = std::function<void(ReadOnlyDatabase&)>;

  // Opens and reads the file's header, once more when a writer came or
  // went meanwhile. Throws ReadError naming the file when it cannot.
  explicit ReadOnlyDatabase(const std::string& path, Purpose purpose = Purpose::kLooking,
                            OnOpen onOpen = nullptr);
  ~ReadOnlyDatabase();
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  const std::string& path() const { return path_; }
  bool immutable() const { return immutable_; }
  // Empty when every committed row is visible; else one sentence.
  const std::string& warning() const { return warning_; }

  // The lines of PRAGMA integrity_check: {"ok"} for a sound file.
  std::vector<std::string> IntegrityCheck();
  // The table's column names in order; empty when there is no such table.
  std::vector<std::string> Columns(const std::string& table);
  // Runs a statement that yields one row of integers; NULL reads as nullopt.
  std::vector<std::optional<int64_t>> QueryIntegers(const std::string& sql);

  // Runs read; when it fails because the writer's side files changed since
  // the open (a writer came in, or closed) and this object has not opened
  // afresh yet, opens afresh and runs read once more (it resumes from what
  // it kept). Any other ReadError is thrown on.
  void Read(const std::function<void(ReadOnlyDatabase&)>& read);

  // Throws the ReadError of an SQLite result code, in the words of the file.
  [[noreturn]] void Fail(int rc) const;

  // The connection itself, for SQLite calls that only read (the online
  // backup reads its source through it, a scan adds its note function).
  // Owned by this object.
  sqlite3* handle() const { return db_; }

 private:
  // One attempt: chooses the mode, opens, reads the schema.
  void Open();
  // Attempts until one is not failed by a writer's index in the making, or
  // the reader's busy timeout has passed.
  void OpenWaitingOutTheIndex();
  void Close();
  // True when the error came from the writer's side files changing since
  // the open: opening again reads afresh.
  bool Outdated(const ReadError& error) const;
  // Opens afresh when error is such and no fresh open has been made yet;
  // else throws error on.
  void OpenAfresh(const ReadError& error);

  std::string path_;
  db_utils::platform::BusyWait busy_{kReaderBusyTimeout};  // the connection's busy handler
  Purpose purpose_;
  OnOpen onOpen_;
  bool openedAfresh_ = false;
  sqlite3* db_ = nullptr;
  bool immutable_ = false;
  std::string warning_;
};

// One prepared statement; the database must outlive it.
class Statement {
 public:
  Statement(ReadOnlyDatabase& db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1.
  void Bind(int index, int64_t value);
  void Bind(int index, const std::string& text);

  // True with a row ready, false at the end; a fault throws ReadError.
  bool Step();

  // Columns count from 0.
  int ColumnCount() const;
  bool IsNull(int column) const;
  int64_t Integer(int column) const;
  std::string Text(int column) const;

 private:
  ReadOnlyDatabase& db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool stepped_ = false;  // a step has answered: a row was handed out, or the end
};

}  // namespace dbutil
