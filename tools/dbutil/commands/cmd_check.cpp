// dbutil check: every database file read-only (SQLite integrity check, the
// expected table with its columns in order, each day file read to its last
// row; old-format files and the data folder's own day-file template too, so
// that it checks every database a backup copies) and the key folder (each
// account's key file present and readable under the master key; key files
// of no account). Write-aside temporaries that a crash or a power cut left
// in the data folder, Log/, Key/ or beside the master key are named as
// notes. One line per finding, a file that cannot be read told as every
// command tells it (fault_text.h); exit code 1 when anything is wrong, and
// with --strict when anything is noted. A file that is only locked by
// another process, or a temporary young enough to be a write in progress,
// is no problem: it is told, and left for the next check. The same checks
// serve any data folder, such as a backup copy (folder_check.h).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/tool_error.h"
#include "commands/commands.h"
#include "commands/folder_check.h"
#include "frame/table_layouts.h"
#include "master_key_path.h"
#include "output/output.h"
#include "output/terminal.h"
#include "platform/folder_of.h"
#include "platform/leftover_temporaries.h"
#include "platform/sibling_temp_file.h"
#include "reading/account_reader.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/fault_text.h"
#include "reading/log_files.h"
#include "reading/log_scan.h"
#include "reading/old_logs.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

struct CheckOptions {
  bool strict = false;
  std::string format = "table";
};

using Report = FolderFindings;

std::vector<std::string> LayoutColumns(const db_utils::TableLayout& layout) {
  return std::vector<std::string>(layout.columns, layout.columns + layout.count);
}

enum class Outcome { kSound, kLocked, kWrong };

struct Checked {
  Outcome outcome = Outcome::kWrong;
  std::unique_ptr<ReadOnlyDatabase> db;  // when sound
  std::optional<ReadError> error;        // when the file could not be read
  std::string damage;                    // what integrity_check found, in one line
};

void Tell(Report& report, ReadFault fault, const std::string& sentence) {
  (fault == ReadFault::kLocked ? report.locked : report.problems).push_back(sentence);
}

// Integrity and layout of one file. A file that cannot be read comes back
// with its error, for the caller to tell.
Checked CheckDatabase(const FaultedFile& file, const db_utils::TableLayout& layout,
                      Report& report) {
  ++report.databases;
  Checked checked;
  const std::string& path = file.path;
  try {
    auto db = std::make_unique<ReadOnlyDatabase>(path);
    if (!db->warning().empty()) report.notes.push_back(db->warning());
    const std::string damage = IntegritySummary(db->IntegrityCheck());
    if (!damage.empty()) {
      // One line for the file, whatever the number of lines the check gave.
      checked.damage = damage;
      return checked;
    }
    const std::vector<std::string> columns = db->Columns(layout.table);
    if (columns.empty()) {
      report.problems.push_back(fmt::format("{} has no table {}", path, layout.table));
      return checked;
    }
    // The library binds the leading columns by position.
    const std::vector<std::string> expected = LayoutColumns(layout);
    if (columns.size() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), columns.begin())) {
      report.problems.push_back(fmt::format("{}: {} has the columns ({}) where ({}) are expected",
                                            path, layout.table, fmt::join(columns, ", "),
                                            fmt::join(expected, ", ")));
      return checked;
    }
    checked.db = std::move(db);
    checked.outcome = Outcome::kSound;
  } catch (const ReadError& error) {
    checked.outcome = error.fault() == ReadFault::kLocked ? Outcome::kLocked : Outcome::kWrong;
    checked.error = error;
  }
  return checked;
}

// A database that is not a day file; returns it open when it is sound.
std::unique_ptr<ReadOnlyDatabase> CheckFile(const std::string& path,
                                            const db_utils::TableLayout& layout,
                                            Report& report) {
  Checked checked = CheckDatabase({path, std::nullopt}, layout, report);
  if (checked.error) Tell(report, checked.error->fault(), checked.error->what());
  if (!checked.damage.empty()) {
    report.problems.push_back(FaultSentence({path}, ReadFault::kDamaged, checked.damage));
  }
  return std::move(checked.db);
}

// A day file is also read to its last row, as `log` reads it: damage is
// told with the last row that can still be read, and so is a file that
// stops before the rows it numbered.
void CheckDayFile(const LogFile& file, LogScan& scan, Report& report) {
  Checked checked = CheckDatabase(FaultedFileOf(file), db_utils::kLogLayout, report);
  if (checked.error) {
    Tell(report, checked.error->fault(), scan.TellFault(file, *checked.error));
    return;
  }
  const FaultedFile faulted = FaultedFileOf(file);
  if (!file.canonical) {
    if (!checked.damage.empty()) {
      report.problems.push_back(FaultSentence(faulted, ReadFault::kDamaged, checked.damage));
    }
    return;
  }
  checked.db.reset();
  // The walk tells how far the day can be read; beside a failed integrity
  // check its sentence carries what the check said instead of SQLite's
  // word for the page the walk met, so that the file is told in one line.
  std::optional<ReadableRows> readable;
  bool told = false;
  for (const DayProblem& problem : scan.Diagnose(file.date)) {
    if (problem.fault) {
      if (checked.damage.empty()) {
        Tell(report, *problem.fault, problem.sentence);
      } else if (*problem.fault == ReadFault::kDamaged && !told) {
        readable = scan.Readable(file.date);
        report.problems.push_back(
            FaultSentence(faulted, ReadFault::kDamaged, checked.damage, readable));
        told = true;
      }
    } else if (checked.outcome == Outcome::kSound) {
      (problem.serious ? report.problems : report.notes).push_back(problem.sentence);
    }
  }
  if (!checked.damage.empty() && !told) {
    report.problems.push_back(FaultSentence(faulted, ReadFault::kDamaged, checked.damage));
  }
}

// The write-aside temporaries in a folder: what a crash or a power cut left
// of a write (a leftover, never read as data), or, while young, perhaps a
// write in progress in a running host.
void CheckTemporaries(const std::string& folder, Report& report) {
  for (const auto& temp : db_utils::platform::ListWriteAsideTemporaries(folder.c_str())) {
    const std::string path = (std::filesystem::path(folder) / temp.name).string();
    if (temp.leftover) {
      report.notes.push_back(fmt::format(
          "{} is left over from a write of {} that a crash or power cut stopped; it is never "
          "read as data and can be deleted",
          path, temp.target));
    } else {
      report.locked.push_back(fmt::format(
          "{} may be a write of {} in progress (it changed less than {} minutes ago)", path,
          temp.target,
          std::chrono::duration_cast<std::chrono::minutes>(db_utils::platform::kLeftoverAge)
              .count()));
    }
  }
}

// The folders that writes aside write into: the data folder (user.mdb,
// mark.mdb, a master key kept there), Log/, Key/ and the master key's own
// folder as the host services take it (FolderOf), each once.
std::vector<std::string> WriteAsideFolders(const std::string& data) {
  std::vector<std::string> folders;
  for (const std::string& folder :
       {data, LogFolderOf(data), KeyFolderOf(data),
        db_utils::platform::FolderOf(db_host::MasterKeyPath(data))}) {
    std::string normal = std::filesystem::path(folder).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (normal.empty()) normal = ".";
    if (std::find(folders.begin(), folders.end(), normal) == folders.end()) {
      folders.push_back(normal);
    }
  }
  return folders;
}

void CheckKeys(ReadOnlyDatabase& users, const std::string& keyFolder, Report& report) {
  KeyJudgement judgement;
  try {
    judgement = JudgeKeys(users, keyFolder, ExamineMasterKey());
  } catch (const ReadError& error) {
    Tell(report, error.fault(), error.what());
    return;
  }
  report.accounts += judgement.accounts.size();
  report.problems.insert(report.problems.end(), judgement.problems.begin(),
                         judgement.problems.end());
  std::set<std::string> owned;
  for (const Account& account : judgement.accounts) owned.insert(account.keyFile);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(keyFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Temporaries are told on their own (CheckTemporaries).
    if (owned.count(it->path().string()) == 0 &&
        !db_utils::platform::IsSiblingTempName(it->path().filename().string())) {
      report.notes.push_back(fmt::format(
          "key file {} belongs to no account (a password change leaves the old one)",
          it->path().string()));
    }
  }
}

void CheckAll(const std::string& data, Report& report) {
  const std::string logDir = LogFolderOf(data);
  LogScan scan(LogFilter{}, logDir);
  for (const LogFile& file : ListLogFiles(logDir)) {
    if (file.kind == LogFileKind::kDay) {
      CheckDayFile(file, scan, report);
    } else if (file.kind == LogFileKind::kOldFormat) {
      // The migration reads its Log_Table as it reads a day file's.
      CheckFile(file.path, db_utils::kLogLayout, report);
    }
  }
  // Old-format files, those the migration kept aside too, with what of
  // each is in the day files.
  for (const OldLog& log : ListOldLogs(data)) {
    if (log.state == OldLogState::kKept) CheckFile(log.path, db_utils::kLogLayout, report);
    report.notes.push_back(DescribeOldLog(log));
  }
  // The template that new day files are copied from, when the data folder
  // has its own.
  const std::string logTemplate = LogTemplatePathOf(data);
  if (access(logTemplate.c_str(), F_OK) == 0) CheckFile(logTemplate, db_utils::kLogLayout, report);
  const std::string userPath = UserDatabasePathIn(data);
  if (access(userPath.c_str(), F_OK) == 0) {
    if (auto users = CheckFile(userPath, db_utils::kUserLayout, report)) {
      CheckKeys(*users, KeyFolderOf(data), report);
    }
  } else {
    report.notes.push_back(fmt::format("{} does not exist yet; the next start creates it",
                                       userPath));
  }
  const std::string markPath = MarkDatabasePathIn(data);
  if (access(markPath.c_str(), F_OK) == 0) {
    CheckFile(markPath, db_utils::kMarkLayout, report);
  } else {
    report.notes.push_back(fmt::format("{} does not exist yet; the next start creates it",
                                       markPath));
  }
  for (const std::string& folder : WriteAsideFolders(data)) CheckTemporaries(folder, report);
}

int RunCheck(const CheckOptions& options) {
  RequireDataFolder();
  Report report = CheckDataFolder(DataDir());
  const bool failed = !report.problems.empty() || (options.strict && !report.notes.empty());
  if (ParseFormat(options.format) == Format::kJson) {
    Json document;
    document["dataDir"] = DataDir();
    document["databases"] = report.databases;
    document["accounts"] = report.accounts;
    document["problems"] = report.problems;
    document["notes"] = report.notes;
    document["locked"] = report.locked;
    document["ok"] = !failed;
    fmt::print("{}\n", document.dump(2, ' ', false, Json::error_handler_t::replace));
    return failed ? 1 : 0;
  }
  const bool colour = UseColour(stdout);
  for (const auto& problem : report.problems) {
    fmt::print("{} {}\n", Styled("problem:", Style::kRed, colour), problem);
  }
  for (const auto& note : report.notes) {
    fmt::print("{} {}\n", Styled("note:", Style::kYellow, colour), note);
  }
  for (const auto& locked : report.locked) {
    fmt::print("{} {}\n", Styled("locked:", Style::kYellow, colour), locked);
  }
  const std::string summary =
      fmt::format("checked {} database file{} and {} account{} in {}: {} problem{}",
                  report.databases, report.databases == 1 ? "" : "s", report.accounts,
                  report.accounts == 1 ? "" : "s", DataDir(), report.problems.size(),
                  report.problems.size() == 1 ? "" : "s") +
      (report.locked.empty() ? ""
                             : fmt::format(" ({} locked, not looked into: retry)",
                                           report.locked.size()));
  fmt::print("{}\n", Styled(summary, failed ? Style::kRed : Style::kGreen, colour));
  return failed ? 1 : 0;
}

}  // namespace

FolderFindings CheckDataFolder(const std::string& dataDir) {
  if (access(dataDir.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format("there is no data directory {}; give it with --data-dir", dataDir));
  }
  Report report;
  CheckAll(dataDir, report);
  return report;
}

void AddCheckCommand(CLI::App& app, Context& context) {
  CLI::App* check = app.add_subcommand(
      "check", "Check every database file and the key folder; exit code 1 when something is wrong");
  auto options = std::make_shared<CheckOptions>();
  check->add_flag("--strict", options->strict,
                  "Count the notes (e.g. key files of no account, leftover temporary files) as "
                  "problems too");
  check->add_option("--format", options->format, "Output: table (lines) or json")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();
  context.On(check, [options] { return RunCheck(*options); });
}

}  // namespace dbutil
