// Build-time tool: creates an empty database template from a schema file.
//
//   make_template <schema.sql> <output.mdb>
//
// The database is written under a temporary name in the output's folder and
// renamed into place, so an interrupted build never leaves a half-written
// template. The file is left in WAL journal mode, which SQLite keeps in the
// file header.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/database_side_files.h"

namespace fs = std::filesystem;

namespace {

void RemoveWithSideFiles(const fs::path& db) {
  std::error_code ec;
  fs::remove(db, ec);
  for (const char* suffix : db_utils::platform::kDatabaseSideSuffixes) {
    fs::remove(db.string() + suffix, ec);
  }
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "make_template: %s\n", err ? err : sqlite3_errmsg(db));
  sqlite3_free(err);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_template <schema.sql> <output.mdb>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_template: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream schema;
  schema << in.rdbuf();

  const fs::path out = argv[2];
  std::error_code ec;
  fs::create_directories(out.parent_path(), ec);
  const fs::path temp = out.string() + ".tmp" + std::to_string(getpid());
  RemoveWithSideFiles(temp);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "make_template: cannot create %s\n", temp.c_str());
    sqlite3_close(db);
    return 1;
  }
  bool ok = Exec(db, "PRAGMA journal_mode=WAL;") && Exec(db, "BEGIN;") && Exec(db, schema.str()) && Exec(db, "COMMIT;");
  // Closing the last connection checkpoints the WAL and removes it, so the
  // single file holds everything before it is renamed.
  if (sqlite3_close(db) != SQLITE_OK) ok = false;
  if (ok) {
    fs::rename(temp, out, ec);
    if (ec) {
      std::fprintf(stderr, "make_template: cannot rename to %s: %s\n", out.c_str(), ec.message().c_str());
      ok = false;
    }
  }
  RemoveWithSideFiles(temp);
  return ok ? 0 : 1;
}
