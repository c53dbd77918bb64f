// Old-format log files as the migration has left them, read-only: those in
// the Log folder (waiting, taken up part way, or migrated but left in place
// because they cannot be removed) and those kept in Log/unmigrated/, each
// with what its migration record (log/migration_record.h) says: why the
// migration stopped and how many of its rows are in the day files.
//
// Thread-safety: plain functions over the file system; main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/migration_record.h"

namespace dbutil {

enum class OldLogState {
  kWaiting,           // in Log/, nothing of it copied yet
  kPartlyMigrated,    // in Log/, a migration copied part of it
  kMigratedInPlace,   // in Log/, every row copied, but it cannot be removed
  kKept,              // in Log/unmigrated/
};

struct OldLog {
  std::string path;
  std::string name;          // its file name where it is now
  std::string originalName;  // its name in Log/ (the record's; else name)
  OldLogState state = OldLogState::kWaiting;
  int number = 0;            // of "log_NN"; 0 for a kept file under another name
  uint64_t size = 0;
  std::optional<db_utils::MigrationRecord> record;
  std::string recordProblem;         // a record that is there but cannot be read
  std::optional<int64_t> rows;       // nullopt: the file cannot be read
  std::optional<int64_t> copiedRows;  // the rows its record counts as in the day files
  std::string problem;               // why it cannot be read
};

// The old-format files of the data folder's Log folder, then those in its
// unmigrated folder, each sorted by name.
std::vector<OldLog> ListOldLogs(const std::string& dataDir);

// The migration records of the data folder's Log folder and its unmigrated
// folder (paths), for a copy of the folder to carry along: without them a
// copied old file would be migrated again from its first row.
std::vector<std::string> MigrationRecordFiles(const std::string& dataDir);

// "waiting", "partly migrated", "migrated, left in place", "kept": the word
// for a table cell.
const char* StateWord(OldLogState state);

// One sentence about the file for check and migrate --check: where it is,
// what of it is in the day files, why the migration stopped or why it is
// still there, and what takes it further.
std::string DescribeOldLog(const OldLog& log);

}  // namespace dbutil
