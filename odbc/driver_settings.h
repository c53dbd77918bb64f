// Settings of the driver read from its odbcinst.ini section (JournalMode,
// Synchronous, BusyTimeout) and data-source values read from odbc.ini, both
// through odbcinst's SQLGetPrivateProfileString.
//
// Thread-safety: the reads are serialised by a process-wide lock, since
// odbcinst's profile functions are not documented as thread-safe.
#pragma once

#include <string>

namespace db_odbc {

struct DriverSettings {
  std::string journal_mode = "WAL";   // one of SQLite's journal modes
  // OFF, NORMAL, FULL or EXTRA. FULL by default: a commit that returned is
  // on the disk and survives a power cut, not only a crash of the process.
  std::string synchronous = "FULL";
  int busy_timeout_ms = 5000;

  // "PRAGMA journal_mode=...; PRAGMA synchronous=...;", run on every new
  // connection.
  std::string Pragmas() const {
    return "PRAGMA journal_mode=" + journal_mode + "; PRAGMA synchronous=" + synchronous + ";";
  }
};

// Settings of the named driver section; unknown or invalid values fall back
// to the defaults above (values go into PRAGMA text, so only known words are
// accepted).
DriverSettings ReadDriverSettings(const std::string& driver_name);

// A value of a data source in odbc.ini, empty when missing.
std::string ReadDataSourceValue(const std::string& dsn, const char* key);

}  // namespace db_odbc
