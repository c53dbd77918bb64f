/*
 * Reads driver and data source values through one locked helper and turns the driver's ones into
 * checked settings. A value that fails its check leaves the default from the struct in place, so a
 * bad entry never makes the read fail.
 */
#include "driver_settings.h"

#include <odbcinst.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "text_util.h"

namespace db_odbc {

namespace {

// A function-local static is built on first use, even when several threads arrive together.
std::mutex& ProfileLock() {
  static std::mutex lock;
  return lock;
}

std::string ReadProfile(const std::string& section, const char* key, const char* file) {
  if (section.empty()) return {};
  // A value is limited to 511 characters plus the terminator.
  std::array<char, 512> buf{};
  std::lock_guard<std::mutex> guard(ProfileLock());
  int n = SQLGetPrivateProfileString(section.c_str(), key, "", buf.data(), static_cast<int>(buf.size()), file);
  if (n <= 0) return {};
  buf.back() = '\0';
  return std::string(buf.data());
}

bool OneOf(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (EqualsIgnoreCase(value, w)) return true;
  }
  return false;
}

}  // namespace

DriverSettings ReadDriverSettings(const std::string& driver_name) {
  DriverSettings s;
  std::string journal = ReadProfile(driver_name, "JournalMode", "ODBCINST.INI");
  // The spelling from the file is kept, so "wal" is accepted and stored as "wal".
  if (OneOf(journal, {"WAL", "DELETE", "TRUNCATE", "PERSIST", "MEMORY", "OFF"})) s.journal_mode = journal;
  std::string sync = ReadProfile(driver_name, "Synchronous", "ODBCINST.INI");
  if (OneOf(sync, {"OFF", "NORMAL", "FULL", "EXTRA"})) s.synchronous = sync;
  std::string busy = ReadProfile(driver_name, "BusyTimeout", "ODBCINST.INI");
  if (!busy.empty()) {
    char* end = nullptr;
    long ms = std::strtol(busy.c_str(), &end, 10);
    // The whole text must be a number from 0 to 3600000: "250" is taken, while "5s" stops at the
    // 's' and "4000000" is above the limit, so both keep the default.
    if (end != busy.c_str() && *end == '\0' && ms >= 0 && ms <= 3600000) s.busy_timeout_ms = static_cast<int>(ms);
  }
  return s;
}

std::string ReadDataSourceValue(const std::string& dsn, const char* key) {
  return ReadProfile(dsn, key, "ODBC.INI");
}

}  // namespace db_odbc
