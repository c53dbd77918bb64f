// dbutil migrate: old-format log files (Log/log_NN.mdb). --check lists them
// read-only, with those the migration kept in Log/unmigrated/;
// otherwise _db_utils_Update moves their rows into the day files (or, with
// --discard, deletes them unread) and removes them; --retry first moves the
// kept files back into Log/, and the migration takes each up where its
// record says it stopped, so no row is copied twice.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/time_text.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "db_utils/db_utils.h"
#include "frame/table_layouts.h"
#include "log/day_files.h"
#include "log/log_migration_aside.h"
#include "library/write_cause.h"
#include "log/log_titles.h"
#include "output/confirmation.h"
#include "output/output.h"
#include "output/terminal.h"
#include "platform/system_error.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/log_files.h"
#include "reading/old_logs.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

struct MigrateOptions {
  bool check = false;
  bool discard = false;
  bool retry = false;
  bool yes = false;
  std::string format = "table";
};

std::string Plural(size_t n, const char* word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

std::vector<OldLog> InLog(const std::vector<OldLog>& logs) {
  std::vector<OldLog> found;
  for (const OldLog& log : logs) {
    if (log.state != OldLogState::kKept) found.push_back(log);
  }
  return found;
}

std::vector<OldLog> KeptOnes(const std::vector<OldLog>& logs) {
  std::vector<OldLog> found;
  for (const OldLog& log : logs) {
    if (log.state == OldLogState::kKept) found.push_back(log);
  }
  return found;
}

int64_t TotalRows(const std::vector<OldLog>& logs) {
  int64_t total = 0;
  for (const OldLog& log : logs) total += log.rows.value_or(0);
  return total;
}

int RunCheck(const MigrateOptions& options, const std::vector<OldLog>& logs) {
  Table table({{"File", "file"},
               {"Folder", "folder"},
               {"Number", "number", true},
               {"Rows", "rows", true},
               {"Copied", "copied", true},
               {"Size", "bytes", true},
               {"State", "state"},
               {"", "reason", false, true},
               {"", "problem", false, true}});
  // The folders as the data folder holds them: "Log", "Log/unmigrated".
  const auto inData = [](const std::string& folder) {
    return std::filesystem::path(folder).lexically_relative(DataDir()).string();
  };
  const std::string logFolder = inData(LogDir());
  const std::string keptFolder = inData(UnmigratedFolderOf(DataDir()));
  for (const OldLog& log : logs) {
    const bool kept = log.state == OldLogState::kKept;
    const std::string problem = !log.recordProblem.empty() ? log.recordProblem : log.problem;
    table.AddRow({TextCell(log.name), TextCell(kept ? keptFolder : logFolder),
                  NumberCell(log.number),
                  log.rows ? NumberCell(*log.rows) : Cell{"unreadable", nullptr},
                  log.copiedRows ? NumberCell(*log.copiedRows) : Cell{"", nullptr},
                  NumberCell(static_cast<long long>(log.size)), TextCell(StateWord(log.state)),
                  log.record && !log.record->reason.empty() ? TextCell(log.record->reason)
                                                            : Cell{"", nullptr},
                  problem.empty() ? Cell{"", nullptr} : TextCell(problem)});
  }
  table.extra()["folder"] = LogDir();
  table.extra()["unmigrated"] = UnmigratedFolderOf(DataDir());
  const std::vector<OldLog> waiting = InLog(logs);
  const std::vector<OldLog> kept = KeptOnes(logs);
  std::string footer;
  if (logs.empty()) {
    footer = fmt::format("no old-format log files in {}", LogDir());
  } else {
    footer = waiting.empty()
                 ? fmt::format("no old-format file waiting in {}", LogDir())
                 : fmt::format("{} with {} in {}; 'dbutil migrate' moves {} into day files",
                               Plural(waiting.size(), "old-format file"),
                               Plural(static_cast<size_t>(TotalRows(waiting)), "row"), LogDir(),
                               waiting.size() == 1 ? "its rows" : "their rows");
    if (!kept.empty()) {
      footer += fmt::format("; {} kept in {}: 'dbutil migrate --retry' tries {} again",
                            Plural(kept.size(), "file"), UnmigratedFolderOf(DataDir()),
                            kept.size() == 1 ? "it" : "them");
    }
  }
  table.Print(ParseFormat(options.format), stdout, footer);
  // The table has no room for a reason: each file that is more than waiting
  // is told in a sentence too.
  if (ParseFormat(options.format) == Format::kTable) {
    for (const OldLog& log : logs) {
      if (log.state != OldLogState::kWaiting || !log.recordProblem.empty()) {
        fmt::print("{}\n", DescribeOldLog(log));
      }
    }
  }
  return 0;
}

// The first instant of the oldest month that the next start keeps: rows
// before it land in day files that the start's purge deletes.
STAMP64 FirstKeptInstant(const Date& today) {
  Date month{today.year - 1, 1, 1};
  while (PurgedAtStart(month.year, month.month, today)) {
    month.month = month.month == 12 ? 1 : month.month + 1;
    if (month.month == 1) ++month.year;
  }
  return LocalStamp(month, ClockTime{});
}

// Rows of the old files that the migration would still copy onto days the
// next start purges; unreadable files count none.
int64_t RowsOnPurgedDays(const std::vector<OldLog>& logs, STAMP64 firstKept) {
  int64_t rows = 0;
  for (const OldLog& log : logs) {
    if (log.record && log.record->migrated) continue;
    const int64_t after = log.record ? log.record->through : 0;
    try {
      ReadOnlyDatabase db(log.path);
      auto values = db.QueryIntegers(fmt::format(
          "SELECT COUNT(*) FROM {} WHERE {} < {} AND {} > {}", db_utils::kLogLayout.table,
          db_utils::kLogTimeColumn, firstKept, db_utils::kLogNoColumn, after));
      if (!values.empty()) rows += values[0].value_or(0);
    } catch (const ToolError&) {
    }
  }
  return rows;
}

void ConfirmRowsOnPurgedDays(const MigrateOptions& options, const std::vector<OldLog>& logs) {
  const Date today = Today();
  const STAMP64 firstKept = FirstKeptInstant(today);
  const int64_t doomed = RowsOnPurgedDays(logs, firstKept);
  if (doomed == 0) return;
  fmt::print(stderr,
             "dbutil: {} of the rows are older than {}: the migration puts them into day files "
             "that the next start of the library (the host's, or any dbutil command that "
             "changes records) deletes in its purge of past months\n",
             doomed, DateText(DateOfStamp(firstKept)));
  if (options.yes || AskYes("Migrate anyway?")) return;
  throw ToolError(fmt::format(
      "nothing was changed: {} migrated rows would be purged by the next start; copy the "
      "old-format files aside first, or add --yes to migrate anyway",
      doomed));
}

// Why nothing could be made or removed in the Log folder, when that is so
// (a read-only file system, no permission, no space): the cause the library
// met too, in the words every command uses for a failed write.
std::optional<std::string> FolderObstacle() {
  return FindWriteCause(WriteTarget{{LogDir()}, {}, false}, Probe::kQuick);
}

// What became of each old file of Log/ in one call of _db_utils_Update.
struct Kept {
  std::string name;  // in Log/
  std::string path;  // now
  std::string reason;
};
struct Outcomes {
  std::vector<std::string> done;                                 // migrated or deleted
  std::vector<std::pair<std::string, std::string>> leftMigrated;  // path, why it stays
  std::vector<Kept> kept;
  std::vector<std::pair<std::string, std::string>> notDone;       // path, why
};

// Why the migration left the file as it is: its record's words, else what
// is wrong with the folder (the record itself may not have been writable).
std::string ReasonOf(const OldLog& log, const std::optional<std::string>& obstacle) {
  if (log.record && !log.record->reason.empty()) return log.record->reason;
  if (!log.recordProblem.empty()) return log.recordProblem;
  return obstacle.value_or("the library's trace lines (--trace FILE) tell why");
}

Outcomes Compare(const std::vector<OldLog>& before, const std::set<std::string>& keptBefore) {
  const std::vector<OldLog> after = ListOldLogs(DataDir());
  const std::optional<std::string> obstacle = FolderObstacle();
  Outcomes outcomes;
  for (const OldLog& old : before) {
    auto here = std::find_if(after.begin(), after.end(), [&](const OldLog& log) {
      return log.state != OldLogState::kKept && log.path == old.path;
    });
    if (here != after.end()) {
      const std::string reason = ReasonOf(*here, obstacle);
      if (here->state == OldLogState::kMigratedInPlace) {
        outcomes.leftMigrated.emplace_back(old.path, reason);
      } else {
        outcomes.notDone.emplace_back(old.path, reason);
      }
      continue;
    }
    const std::string title = old.name.substr(0, old.name.size() - db_utils::kDatabaseSuffixLength);
    auto kept = std::find_if(after.begin(), after.end(), [&](const OldLog& log) {
      if (log.state != OldLogState::kKept || keptBefore.count(log.name) != 0) return false;
      return log.record ? log.record->file == old.name : db_utils::IsKeptNameOf(log.name, title);
    });
    if (kept != after.end()) {
      outcomes.kept.push_back({old.name, kept->path, ReasonOf(*kept, obstacle)});
    } else {
      outcomes.done.push_back(old.path);
    }
  }
  return outcomes;
}

std::set<std::string> KeptNames() {
  std::set<std::string> names;
  for (const OldLog& log : KeptOnes(ListOldLogs(DataDir()))) names.insert(log.name);
  return names;
}

// Moves each kept file back into Log/ under its own name, with its record;
// those it cannot take up again are told and stay. Returns how many stay.
size_t MoveBack(const std::vector<OldLog>& kept) {
  size_t stay = 0;
  for (const OldLog& log : kept) {
    std::string why;
    if (!log.record) {
      why = "it has no record of what the migration copied, so a retry could copy rows twice";
    } else {
      char movedTo[db_utils::kPathSize];
      if (db_utils::MoveBackFromUnmigrated(log.path.c_str(), LogDir().c_str(),
                                           log.record->file.c_str(), movedTo)) {
        continue;
      }
      why = errno == EEXIST
                ? fmt::format("{}/{} is taken by another file; move that aside first", LogDir(),
                              log.record->file)
                : fmt::format("it cannot be moved back into {} ({})", LogDir(),
                              db_utils::platform::SystemErrorText(errno));
    }
    fmt::print(stderr, "dbutil: not retried: {}: {}\n", log.path, why);
    ++stay;
  }
  return stay;
}

int RunUpdate(const MigrateOptions& options, const std::vector<OldLog>& files,
              const std::vector<OldLog>& retried) {
  if (files.empty() && retried.empty()) {
    fmt::print("no old-format log files in {}; nothing to do\n", LogDir());
    return 0;
  }
  if (options.discard && !options.yes) {
    const std::string question =
        fmt::format("Delete {} with {} without moving them?",
                    Plural(files.size(), "old-format file"),
                    Plural(static_cast<size_t>(TotalRows(files)), "row"));
    if (!IsTerminal(stdin)) {
      throw ToolError("--discard deletes rows for good; add --yes to do it without a question");
    }
    if (!AskYes(question)) {
      fmt::print("nothing was changed\n");
      return 1;
    }
  }
  if (!options.discard) {
    std::vector<OldLog> all = files;
    all.insert(all.end(), retried.begin(), retried.end());
    ConfirmRowsOnPurgedDays(options, all);
  }
  const size_t notRetried = MoveBack(retried);
  // The files the call handles: those of Log/, now with the kept ones back.
  const std::vector<OldLog> handled = InLog(ListOldLogs(DataDir()));
  if (handled.empty()) throw ToolError("no kept file could be taken up again");
  const std::set<std::string> keptBefore = KeptNames();
  const int64_t rows = TotalRows(handled);
  {
    // The export handles every file in one call; the spinner's own thread
    // shows that it is alive meanwhile.
    Spinner spinner(fmt::format("{} {}", options.discard ? "deleting" : "migrating",
                                Plural(handled.size(), "file")));
    _db_utils_Update(options.discard ? 0 : 1);
  }
  // The export answers 1 whatever happened: the folders and the records tell.
  const Outcomes outcomes = Compare(handled, keptBefore);
  if (options.discard) {
    fmt::print("deleted {} of {} ({})\n", outcomes.done.size(),
               Plural(handled.size(), "old-format file"),
               Plural(static_cast<size_t>(rows), "row"));
  } else {
    fmt::print("migrated {} of {} ({}) into the day files of {}\n",
               outcomes.done.size() + outcomes.leftMigrated.size(),
               Plural(handled.size(), "old-format file"),
               Plural(static_cast<size_t>(rows), "row"), LogDir());
  }
  for (const auto& [path, why] : outcomes.leftMigrated) {
    fmt::print("migrated, left in place: {}: {}; its rows are all in the day files, and it is "
               "never copied again\n",
               path, why);
  }
  for (const Kept& kept : outcomes.kept) {
    fmt::print("kept aside: {} was not fully migrated ({}); the whole file is now {}, with its "
               "record of what was copied\n",
               kept.name, kept.reason, kept.path);
  }
  if (!outcomes.notDone.empty()) {
    const auto& [path, why] = outcomes.notDone.front();
    throw ToolError(fmt::format("{} could not be {}: {}{}", path,
                                options.discard ? "removed" : "migrated", why,
                                outcomes.notDone.size() > 1
                                    ? fmt::format(" ({} more alike)", outcomes.notDone.size() - 1)
                                    : ""));
  }
  if (!outcomes.kept.empty()) {
    const bool one = outcomes.kept.size() == 1;
    throw ToolError(fmt::format(
        "{} of {} {} not fully migrated and {} kept in {}; 'dbutil migrate --check' tells what "
        "of {} is in the day files, and once the cause is mended 'dbutil migrate --retry' "
        "copies the rest",
        outcomes.kept.size(), Plural(handled.size(), "old-format file"), one ? "was" : "were",
        one ? "is" : "are", UnmigratedFolderOf(DataDir()), one ? "it" : "each"));
  }
  return notRetried == 0 ? 0 : 1;
}

int RunMigrate(const MigrateOptions& options) {
  if (options.check && (options.discard || options.retry)) {
    throw UsageError("--check changes nothing; leave out --discard and --retry");
  }
  if (options.discard && options.retry) {
    throw UsageError("--retry migrates the kept files again; it does not go with --discard");
  }
  if (options.check || options.retry) RequireDataFolder();  // looking builds no data folder
  const std::vector<OldLog> logs = ListOldLogs(DataDir());
  if (options.check) return RunCheck(options, logs);
  if (options.retry && KeptOnes(logs).empty()) {
    fmt::print("no file is kept in {}; nothing to retry\n", UnmigratedFolderOf(DataDir()));
    return 0;
  }
  return RunUpdate(options, InLog(logs), options.retry ? KeptOnes(logs) : std::vector<OldLog>{});
}

}  // namespace

void AddMigrateCommand(CLI::App& app, Context& context) {
  CLI::App* migrate = app.add_subcommand(
      "migrate", "Move the rows of old-format log files (Log/log_NN.mdb) into day files");
  auto options = std::make_shared<MigrateOptions>();
  migrate->add_flag("--check", options->check,
                    "Only list the old-format files, those kept in Log/unmigrated/ too, and what "
                    "of each is in the day files");
  migrate->add_flag("--discard", options->discard, "Delete the old-format files without moving their rows");
  migrate->add_flag("--retry", options->retry,
                    "Take the files kept in Log/unmigrated/ up again, copying only the rows not "
                    "yet in the day files");
  migrate->add_flag("--yes", options->yes,
                    "Do not ask before --discard, nor when migrated rows fall on days that the "
                    "next start purges");
  AddFormatOption(migrate, options->format);
  context.On(migrate, [options] { return RunMigrate(*options); });
}

}  // namespace dbutil
