#include "reading/sqlite_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/busy_wait.h"
#include "platform/database_side_files.h"
#include "platform/folder_of.h"
#include "platform/path_status.h"

namespace dbutil {
namespace {

namespace platform = db_utils::platform;

constexpr size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // 16 bytes with its NUL
constexpr size_t kWriteVersionOffset = 18;    // 2: WAL, 1: rollback journal

enum class Journal { kWal, kRollback, kUnknown };

// What the file's header says; kUnknown for a file that is not a database.
// openError is the errno of a file that cannot be opened, else 0.
Journal JournalOf(const std::string& path, off_t& size, int& openError) {
  size = 0;
  openError = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    openError = errno;
    return Journal::kUnknown;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) size = st.st_size;
  unsigned char header[kHeaderBytes] = {};
  const ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return Journal::kUnknown;
  }
  return header[kWriteVersionOffset] == 2 ? Journal::kWal : Journal::kRollback;
}

// A file: URI of the path with the query; every byte outside the unreserved
// set and '/' is percent-encoded, so '?', '#' and '%' in a name stay a name.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

// The system's VFS, except that a "-wal" is opened only when it exists:
// should a writer close (and delete its side files) between the choice of
// mode and the first read, the read fails instead of creating them again.
sqlite3_vfs g_noCreateVfs;
int (*g_systemOpen)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*) = nullptr;

int OpenWithoutCreating(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                        int* outFlags) {
  if ((flags & SQLITE_OPEN_WAL) != 0) flags &= ~SQLITE_OPEN_CREATE;
  return g_systemOpen(vfs, name, file, flags, outFlags);
}

const char* NoCreateVfs() {
  static const char* const name = [] {
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    g_noCreateVfs = *system;
    g_noCreateVfs.zName = "dbutil-no-create";
    g_noCreateVfs.pNext = nullptr;
    g_systemOpen = system->xOpen;
    g_noCreateVfs.xOpen = OpenWithoutCreating;
    sqlite3_vfs_register(&g_noCreateVfs, 0);
    return g_noCreateVfs.zName;
  }();
  return name;
}

// 0 when this process may create and write the side files of a database
// (in its folder, and those that are there); else why not (errno).
int WriteBesideError(const std::string& path, bool wal, bool shm) {
  const std::string files[] = {platform::FolderOf(path), wal ? path + platform::kWalSuffix : "",
                               shm ? path + platform::kShmSuffix : ""};
  for (const std::string& file : files) {
    if (!file.empty() && ::access(file.c_str(), W_OK) != 0) return errno;
  }
  return 0;
}

// How long a "-wal" without its "-shm" is watched before it is taken for a
// writer that stopped without closing rather than one opening or closing.
constexpr std::chrono::milliseconds kSideFilesSettle{50};

// The answers of a read that begins while a writer is changing its index:
// its header read half-written (a commit in progress), a recovery running,
// no read mark set yet. With the index read-only SQLite cannot wait for the
// writer itself (it would have to write the index), but the same statement
// on the same connection reads an instant later. Any statement's first step
// can meet this, not only the open's.
bool IndexBeingWritten(int rc) {
  return rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT ||
         rc == SQLITE_READONLY_CANTLOCK || rc == SQLITE_BUSY_RECOVERY;
}

// The answers of an open or a read beside a writer that is making,
// rebuilding or removing its "-shm" right now: besides the above, the file
// it just saw is gone, which only an open afresh gets past.
bool IndexInTheMaking(int rc) { return IndexBeingWritten(rc) || (rc & 0xFF) == SQLITE_CANTOPEN; }

ReadFault FaultOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ReadFault::kLocked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_EMPTY:
      return ReadFault::kDamaged;
    case SQLITE_IOERR:
      return rc == SQLITE_IOERR_SHORT_READ ? ReadFault::kDamaged : ReadFault::kUnreadable;
    default:
      return ReadFault::kUnreadable;
  }
}

}  // namespace

ReadOnlyDatabase::ReadOnlyDatabase(const std::string& path, Purpose purpose, OnOpen onOpen)
    : path_(path), purpose_(purpose), onOpen_(std::move(onOpen)) {
  try {
    OpenWaitingOutTheIndex();
  } catch (const ReadError& error) {
    try {
      OpenAfresh(error);
    } catch (...) {
      Close();  // no destructor runs for an object that was never made
      throw;
    }
  }
}

void ReadOnlyDatabase::OpenAfresh(const ReadError& error) {
  // A copy takes SQLite's locks and needs no second look.
  if (openedAfresh_ || purpose_ == Purpose::kCopying || !Outdated(error)) throw error;
  openedAfresh_ = true;
  Close();
  OpenWaitingOutTheIndex();
}

void ReadOnlyDatabase::OpenWaitingOutTheIndex() {
  db_utils::platform::BusyWait wait{kReaderBusyTimeout};
  wait.Begin();
  for (;;) {
    try {
      Open();
      return;
    } catch (const ReadError& error) {
      if (!IndexInTheMaking(error.code()) || !wait.Nap()) throw;
      Close();
    }
  }
}

void ReadOnlyDatabase::Read(const std::function<void(ReadOnlyDatabase&)>& read) {
  try {
    read(*this);
    return;
  } catch (const ReadError& error) {
    OpenAfresh(error);
  }
  read(*this);
}

void ReadOnlyDatabase::Open() {
  const Purpose purpose = purpose_;
  off_t size = 0;
  int openError = 0;
  const Journal journal = JournalOf(path_, size, openError);
  if (openError != 0) {
    // Told as what it is: a file the user may not read is not an empty one.
    const ReadFault fault = FaultOfErrno(openError);
    const std::string why = std::strerror(openError);
    throw ReadError(fault, FaultSentence({path_}, fault, why), why);
  }
  if (size == 0) {
    // SQLite would take an empty file for an empty database.
    const std::string why = "the file is empty";
    throw ReadError(ReadFault::kDamaged, FaultSentence({path_}, ReadFault::kDamaged, why), why);
  }
  const std::string walPath = path_ + platform::kWalSuffix;
  const std::string shmPath = path_ + platform::kShmSuffix;
  bool wal = platform::Exists(walPath.c_str());
  bool shm = platform::Exists(shmPath.c_str());
  if (journal == Journal::kWal && wal && !shm) {
    // A writer that opens the file makes its "-wal" an instant before its
    // "-shm", and one that closes removes them in the other order: the pair
    // is taken for a writer that stopped without closing only once it has
    // stayed so for a moment.
    db_utils::platform::BusyWait moment{kSideFilesSettle};
    moment.Begin();
    while (wal && !shm && moment.Nap()) {
      wal = platform::Exists(walPath.c_str());
      shm = platform::Exists(shmPath.c_str());
    }
  }
  // A copy takes SQLite's locks only where it may create the side files
  // that taking them needs; elsewhere it reads as the looking commands do.
  const int besideError = purpose == Purpose::kCopying ? WriteBesideError(path_, wal, shm) : 0;
  const bool looking = purpose == Purpose::kLooking || besideError != 0;
  warning_.clear();
  if (journal == Journal::kWal && wal && !shm) {
    if (purpose == Purpose::kCopying && looking) {
      const std::string why = fmt::format(
          "{}{} holds rows that cannot be read without making {}{}, which cannot be done here: "
          "{}",
          path_, platform::kWalSuffix, path_, platform::kShmSuffix,
          besideError == EROFS ? std::string("the file system is read-only")
                               : CurrentUserText() + " may not write there");
      throw ReadError(ReadFault::kUnreadable,
                      FaultSentence({path_}, ReadFault::kUnreadable, why), why);
    }
    if (purpose == Purpose::kLooking) {
      warning_ = fmt::format(
          "{}-wal holds rows that are not in the file yet (its writer stopped without closing "
          "it); they are not shown until the host opens the file again",
          path_);
    }
  }
  immutable_ = looking &&
               (journal == Journal::kUnknown || (journal == Journal::kWal && !(wal && shm)));
  // Beside a writer's side files the index is read read-only (readonly_shm)
  // when looking; a copy that may take SQLite's locks takes those of a
  // writable index, so that SQLite may also make the side files it needs
  // (the copy removes them again).
  const char* query = immutable_ ? "immutable=1" : looking ? "mode=ro&readonly_shm=1" : "mode=ro";
  const std::string uri = FileUri(path_, query);
  const int rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                                 looking ? NoCreateVfs() : nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    throw ReadError(FaultOf(rc), FaultSentence({path_}, FaultOf(rc), why), why, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, platform::WaitWhileBusy, &busy_);
  // A file that stops early (a header that promises more pages than the
  // file has) is read up to the missing pages instead of refused whole; on
  // a read-only connection this changes nothing on disk.
  sqlite3_exec(db_, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
  // The first read opens the "-wal" and reads the schema: a writer that
  // closes (or opens) right now shows here, where opening again helps.
  Statement schema(*this, "SELECT count(*) FROM sqlite_master");
  schema.Step();
  if (onOpen_) onOpen_(*this);
}

void ReadOnlyDatabase::Close() {
  sqlite3_close(db_);
  db_ = nullptr;
}

ReadOnlyDatabase::~ReadOnlyDatabase() { sqlite3_close(db_); }

bool ReadOnlyDatabase::Outdated(const ReadError& error) const {
  const bool wal = platform::Exists((path_ + platform::kWalSuffix).c_str());
  if (immutable_) return error.fault() == ReadFault::kDamaged && wal;
  return !wal || IndexInTheMaking(error.code());
}

void ReadOnlyDatabase::Fail(int rc) const {
  const std::string message = sqlite3_errmsg(db_);
  const ReadFault fault = FaultOf(rc);
  throw ReadError(fault, FaultSentence({path_}, fault, message), message, rc);
}

std::vector<std::string> ReadOnlyDatabase::IntegrityCheck() {
  std::vector<std::string> lines;
  Statement check(*this, "PRAGMA integrity_check");
  while (check.Step()) lines.push_back(check.Text(0));
  return lines;
}

std::vector<std::string> ReadOnlyDatabase::Columns(const std::string& table) {
  std::vector<std::string> names;
  // table_info's second column is the name; the table name is ours, not
  // the operator's.
  Statement info(*this, fmt::format("PRAGMA table_info(\"{}\")", table));
  while (info.Step()) names.push_back(info.Text(1));
  return names;
}

std::vector<std::optional<int64_t>> ReadOnlyDatabase::QueryIntegers(const std::string& sql) {
  Statement query(*this, sql);
  std::vector<std::optional<int64_t>> values;
  if (query.Step()) {
    for (int i = 0; i < query.ColumnCount(); ++i) {
      values.emplace_back(query.IsNull(i) ? std::nullopt
                                          : std::optional<int64_t>(query.Integer(i)));
    }
  }
  return values;
}

Statement::Statement(ReadOnlyDatabase& db, const std::string& sql) : db_(db) {
  db_utils::platform::BusyWait wait{kReaderBusyTimeout};
  const int rc = db_utils::platform::RetryWhileBusy(
      wait,
      [&] {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        return sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt_, nullptr);
      },
      IndexBeingWritten);
  if (rc != SQLITE_OK) db.Fail(rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::Bind(int index, const std::string& text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (!stepped_ && IndexBeingWritten(rc)) {
    // No row has been handed out yet, so the statement begins again from
    // its start (its bindings stay).
    db_utils::platform::BusyWait wait{kReaderBusyTimeout};
    wait.Begin();
    while (IndexBeingWritten(rc) && wait.Nap()) {
      sqlite3_reset(stmt_);
      rc = sqlite3_step(stmt_);
    }
  }
  stepped_ = true;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Fail(rc);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  const int bytes = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), bytes) : "";
}

}  // namespace dbutil
