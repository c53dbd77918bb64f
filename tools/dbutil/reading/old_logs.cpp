/*
 * Finds the old-format log files of a data folder and works out how far migration has taken each
 * one. ListOldLogs walks two folders and hands the files it takes to Described, which fills an
 * OldLog in a fixed order: the migration record first, then the state, then the row counts,
 * because both later steps depend on the record. A file or record that cannot be read leaves its
 * reason as text in the OldLog, so the listing goes on, and DescribeOldLog turns the finished
 * fields into a sentence.
 */
#include "reading/old_logs.h"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "frame/table_layouts.h"
#include "log/day_files.h"
#include "platform/directory.h"
#include "platform/system_error.h"
#include "reading/data_folder.h"
#include "reading/log_files.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

// The rows of the file, and of them those its record counts as copied.
void CountRows(OldLog& log) {
  // A ToolError from the open or from either query ends here. Fields set before it keep their
  // values, so a failure in the second query leaves rows known and copiedRows empty.
  try {
    ReadOnlyDatabase db(log.path);
    const std::string table = db_utils::kLogLayout.table;
    auto all = db.QueryIntegers(fmt::format("SELECT COUNT(*) FROM {}", table));
    if (!all.empty()) log.rows = all[0].value_or(0);
    // With no record, copiedRows stays nullopt, which means unknown rather than zero; CopiedText
    // words it that way.
    if (!log.record) return;
    if (log.record->migrated) {
      log.copiedRows = log.rows;
      return;
    }
    auto upTo = db.QueryIntegers(fmt::format("SELECT COUNT(*) FROM {} WHERE {} <= {}", table,
                                             db_utils::kLogNoColumn, log.record->through));
    const int64_t refused = static_cast<int64_t>(log.record->refused.size());
    // Refused rows are taken off the count of rows numbered up to the record's through: 40 such
    // rows with 3 refused give 37. The floor of 0 covers a file that now holds fewer rows than
    // were refused, such as 2 against 3.
    if (!upTo.empty()) log.copiedRows = std::max<int64_t>(0, upTo[0].value_or(0) - refused);
  } catch (const ToolError& error) {
    log.problem = error.what();
  }
}

void ReadRecord(OldLog& log, const std::vector<std::string>& recordFolders) {
  db_utils::MigrationRecord record;
  std::string recordPath;
  switch (db_utils::FindMigrationRecord(log.path.c_str(), recordFolders, record, recordPath)) {
    case db_utils::RecordSearch::kFound:
      log.record = std::move(record);
      log.originalName = log.record->file;
      break;
    case db_utils::RecordSearch::kUnreadable:
      // errno still has to be the one the search left, so no other call may come between the two.
      // The log keeps no record in this case, and its state is then chosen as if there were none.
      log.recordProblem = fmt::format("its migration record {} cannot be read ({})", recordPath,
                                      errno == EINVAL ? "not a record this version reads"
                                                      : db_utils::platform::SystemErrorText(errno));
      break;
    case db_utils::RecordSearch::kNone:
      break;
  }
}

OldLog Described(const std::string& path, const std::string& name, uint64_t size, int number,
                 bool kept, const std::vector<std::string>& recordFolders) {
  OldLog log;
  log.path = path;
  log.name = name;
  log.originalName = name;
  log.size = size;
  log.number = number;
  ReadRecord(log, recordFolders);
  // The folder decides before the record does: a kept file stays kKept even when its record counts
  // rows as copied. A file that matches no branch keeps the default kWaiting, including one whose
  // record shows nothing copied.
  if (kept) {
    log.state = OldLogState::kKept;
  } else if (log.record && log.record->migrated) {
    log.state = OldLogState::kMigratedInPlace;
  } else if (log.record && log.record->AnyCopied()) {
    log.state = OldLogState::kPartlyMigrated;
  }
  CountRows(log);
  return log;
}

std::string RowsText(const OldLog& log) {
  if (!log.rows) return "rows that cannot be counted";
  return fmt::format("{} row{}", *log.rows, *log.rows == 1 ? "" : "s");
}

std::string CopiedText(const OldLog& log) {
  if (!log.copiedRows || !log.rows) return "how many of its rows are in the day files is not known";
  // The verb follows the file's total, not the copied count: "0 of its 1 row is", but "1 of its 5
  // rows are".
  return fmt::format("{} of its {} {} in the day files", *log.copiedRows, RowsText(log),
                     *log.rows == 1 ? "is" : "are");
}

}  // namespace

std::vector<OldLog> ListOldLogs(const std::string& dataDir) {
  const std::string logFolder = LogFolderOf(dataDir);
  const std::string unmigrated = UnmigratedFolderOf(dataDir);
  // Both folders are searched for every file's record, whichever of the two the file itself is in.
  const std::vector<std::string> recordFolders = {logFolder, unmigrated};
  std::vector<OldLog> logs;
  for (const LogFile& file : ListLogFiles(logFolder)) {
    // Only this folder is filtered by kind; every file listed in the unmigrated folder is taken.
    if (file.kind != LogFileKind::kOldFormat) continue;
    logs.push_back(Described(file.path, file.name, file.size, file.oldNumber, false, recordFolders));
  }
  std::vector<OldLog> kept;
  for (const LogFile& file : ListLogFiles(unmigrated)) {
    kept.push_back(Described(file.path, file.name, file.size, file.oldNumber, true, recordFolders));
  }
  for (OldLog& log : kept) logs.push_back(std::move(log));
  return logs;
}

std::vector<std::string> MigrationRecordFiles(const std::string& dataDir) {
  std::vector<std::string> records;
  for (const std::string& folder : {LogFolderOf(dataDir), UnmigratedFolderOf(dataDir)}) {
    std::vector<std::string> names;
    db_utils::platform::ListFiles(folder.c_str(), db_utils::kMigrationRecordSuffix, names);
    // Sorting within each folder gives a repeatable order, with the Log folder's records ahead of
    // the unmigrated ones.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) records.push_back(folder + "/" + name);
  }
  return records;
}

const char* StateWord(OldLogState state) {
  switch (state) {
    case OldLogState::kWaiting: return "waiting";
    case OldLogState::kPartlyMigrated: return "partly migrated";
    case OldLogState::kMigratedInPlace: return "migrated, left in place";
    case OldLogState::kKept: return "kept";
  }
  // Reached only by a value outside the enumerators; leaving out a default label lets the compiler
  // warn when a new state has no word.
  return "";
}

std::string DescribeOldLog(const OldLog& log) {
  const std::string unreadable = log.problem.empty() ? "" : fmt::format(" ({})", log.problem);
  // Tested before the state, because an unreadable record leaves a file in Log/ as kWaiting, and
  // that sentence would suggest migrating it.
  if (!log.recordProblem.empty()) {
    return fmt::format("{} is an old-format log file that no migration takes up: {}; without it, "
                       "rows that were copied could be copied again",
                       log.path, log.recordProblem);
  }
  const std::string reason =
      log.record && !log.record->reason.empty() ? log.record->reason : "no reason recorded";
  switch (log.state) {
    case OldLogState::kWaiting:
      return fmt::format("{} is an old-format log file with {}{}; 'dbutil migrate' moves its rows "
                         "into day files",
                         log.path, RowsText(log), unreadable);
    case OldLogState::kPartlyMigrated:
      return fmt::format("{} is an old-format log file that a migration took part way: {} (it "
                         "stopped: {}); 'dbutil migrate' copies the rest",
                         log.path, CopiedText(log), reason);
    case OldLogState::kMigratedInPlace:
      return fmt::format("{} was migrated: its {} are in the day files; it is still there because "
                         "{}, and the next migration removes it once it can",
                         log.path, RowsText(log), reason);
    case OldLogState::kKept:
      if (!log.record) {
        return fmt::format("{} was kept by a migration that left no record of what it copied: some "
                           "of its {} may be in the day files already, and a retry could copy "
                           "them twice{}",
                           log.path, RowsText(log), unreadable);
      }
      return fmt::format("{} was kept aside by the migration of {} ({}): {}; 'dbutil migrate "
                         "--retry' tries the rest again",
                         log.path, log.originalName, reason, CopiedText(log));
  }
  return log.path;
}

}  // namespace dbutil
