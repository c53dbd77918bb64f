#include "side_file_tidy.h"

#include <sqlite3.h>
#include <unistd.h>

namespace dbutil {
namespace {

// The files that a connection in WAL mode keeps beside the database.
constexpr const char* kWalSideSuffixes[] = {"-wal", "-shm"};

}  // namespace

SideFileTidy::SideFileTidy(std::string databasePath)
    : path_(std::move(databasePath)), hadSideFiles_(AnySideFile()) {}

bool SideFileTidy::AnySideFile() const {
  for (const char* suffix : kWalSideSuffixes) {
    if (access((path_ + suffix).c_str(), F_OK) == 0) return true;
  }
  return false;
}

SideFileTidy::~SideFileTidy() {
  if (hadSideFiles_ || !AnySideFile()) return;
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a database that has gone meanwhile stays gone.
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    // A read opens the WAL, so that the close may checkpoint and remove it.
    sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

}  // namespace dbutil
