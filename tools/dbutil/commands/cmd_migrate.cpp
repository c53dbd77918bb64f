// dbutil migrate: old-format log files (Log/log_NN.mdb). --check lists them
// read-only; otherwise _db_utils_Update moves their rows into the day files
// (or, with --discard, deletes them unread) and removes them.
#include <unistd.h>

#include <algorithm>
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
#include "log/log_titles.h"
#include "output/confirmation.h"
#include "output/output.h"
#include "output/terminal.h"
#include "reading/data_folder.h"
#include "reading/environment.h"
#include "reading/log_files.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

struct MigrateOptions {
  bool check = false;
  bool discard = false;
  bool yes = false;
  std::string format = "table";
};

struct OldFile {
  LogFile file;
  std::optional<int64_t> rows;  // nullopt: unreadable
  std::string problem;
};

std::vector<OldFile> FindOldFiles() {
  std::vector<OldFile> found;
  for (LogFile& file : ListLogFiles(LogDir())) {
    if (file.kind != LogFileKind::kOldFormat) continue;
    OldFile old{file, std::nullopt, ""};
    try {
      ReadOnlyDatabase db(file.path);
      auto values =
          db.QueryIntegers(fmt::format("SELECT COUNT(*) FROM {}", db_utils::kLogLayout.table));
      if (!values.empty()) old.rows = values[0];
    } catch (const ToolError& error) {
      old.problem = error.what();
    }
    found.push_back(std::move(old));
  }
  return found;
}

int64_t TotalRows(const std::vector<OldFile>& files) {
  int64_t total = 0;
  for (const OldFile& old : files) total += old.rows.value_or(0);
  return total;
}

int RunCheck(const MigrateOptions& options, const std::vector<OldFile>& files) {
  Table table({{"File", "file"},
               {"Number", "number", true},
               {"Rows", "rows", true},
               {"Size", "bytes", true},
               {"", "problem", false, true}});
  for (const OldFile& old : files) {
    table.AddRow({TextCell(old.file.name), NumberCell(old.file.oldNumber),
                  old.rows ? NumberCell(*old.rows) : Cell{"unreadable", nullptr},
                  NumberCell(static_cast<long long>(old.file.size)),
                  old.problem.empty() ? Cell{"", nullptr} : TextCell(old.problem)});
  }
  table.extra()["folder"] = LogDir();
  table.Print(ParseFormat(options.format), stdout,
              files.empty() ? fmt::format("no old-format log files in {}", LogDir())
                            : fmt::format("{} old-format file{} with {} rows in {}; 'dbutil "
                                          "migrate' moves them into day files",
                                          files.size(), files.size() == 1 ? "" : "s",
                                          TotalRows(files), LogDir()));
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

// Rows of the old files that the migration would put on days the next
// start purges; unreadable files count none.
int64_t RowsOnPurgedDays(const std::vector<OldFile>& files, STAMP64 firstKept) {
  int64_t rows = 0;
  for (const OldFile& old : files) {
    try {
      ReadOnlyDatabase db(old.file.path);
      auto values = db.QueryIntegers(
          fmt::format("SELECT COUNT(*) FROM {} WHERE {} < {}", db_utils::kLogLayout.table,
                      db_utils::kLogTimeColumn, firstKept));
      if (!values.empty()) rows += values[0].value_or(0);
    } catch (const ToolError&) {
    }
  }
  return rows;
}

std::set<std::string> UnmigratedNames() {
  std::set<std::string> names;
  std::error_code ec;
  const std::string folder = UnmigratedFolderOf(DataDir());
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// The name an old file was kept under, among the names that the migration
// added to the unmigrated folder.
std::optional<std::string> KeptName(const LogFile& file, const std::set<std::string>& added) {
  const std::string title =
      file.name.substr(0, file.name.size() - db_utils::kDatabaseSuffixLength);
  for (const std::string& name : added) {
    if (db_utils::IsKeptNameOf(name, title)) return name;
  }
  return std::nullopt;
}

void ConfirmRowsOnPurgedDays(const MigrateOptions& options, const std::vector<OldFile>& files) {
  const Date today = Today();
  const STAMP64 firstKept = FirstKeptInstant(today);
  const int64_t doomed = RowsOnPurgedDays(files, firstKept);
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

int RunUpdate(const MigrateOptions& options, const std::vector<OldFile>& files) {
  if (files.empty()) {
    fmt::print("no old-format log files in {}; nothing to do\n", LogDir());
    return 0;
  }
  const int64_t rows = TotalRows(files);
  if (options.discard && !options.yes) {
    const std::string question =
        fmt::format("Delete {} old-format file{} with {} rows without moving them?",
                    files.size(), files.size() == 1 ? "" : "s", rows);
    if (!IsTerminal(stdin)) {
      throw ToolError("--discard deletes rows for good; add --yes to do it without a question");
    }
    if (!AskYes(question)) {
      fmt::print("nothing was changed\n");
      return 1;
    }
  }
  if (!options.discard) ConfirmRowsOnPurgedDays(options, files);
  const std::set<std::string> asideBefore = UnmigratedNames();
  {
    // The export handles every file in one call; the spinner's own thread
    // shows that it is alive meanwhile.
    Spinner spinner(fmt::format("{} {} file{}", options.discard ? "deleting" : "migrating",
                                files.size(), files.size() == 1 ? "" : "s"));
    _db_utils_Update(options.discard ? 0 : 1);
  }
  // The export answers 1 whatever happened: the folders tell. A file still
  // in Log/ could not be removed; one that appeared in the unmigrated folder
  // was not fully migrated and is kept there whole.
  std::set<std::string> added;
  for (const std::string& name : UnmigratedNames()) {
    if (asideBefore.count(name) == 0) added.insert(name);
  }
  const std::vector<OldFile> left = FindOldFiles();
  std::vector<std::pair<std::string, std::string>> kept;  // file, where it is now
  for (const OldFile& old : files) {
    const bool stayed = std::any_of(left.begin(), left.end(), [&](const OldFile& l) {
      return l.file.name == old.file.name;
    });
    if (stayed) continue;
    if (auto name = KeptName(old.file, added)) {
      kept.emplace_back(old.file.name,
                        UnmigratedFolderOf(DataDir()) + "/" + *name);
    }
  }
  const size_t done = files.size() - std::min(files.size(), left.size() + kept.size());
  if (options.discard) {
    fmt::print("deleted {} of {} old-format files ({} rows)\n", done, files.size(), rows);
  } else {
    fmt::print("migrated {} of {} old-format files ({} rows) into the day files of {}\n", done,
               files.size(), rows, LogDir());
  }
  for (const auto& [name, where] : kept) {
    fmt::print("kept aside: {} was not fully migrated; the whole file is now {}\n", name,
               where);
  }
  if (!left.empty()) {
    throw ToolError(fmt::format("{} could not be removed; check the folder's permissions and "
                                "run 'dbutil migrate' again",
                                left.front().file.path));
  }
  if (!kept.empty()) {
    throw ToolError(fmt::format(
        "{} of {} old-format file{} {} not fully migrated and {} kept in {}; its rows may be "
        "partly in the day files too; run with --trace FILE for the library's reason",
        kept.size(), files.size(), files.size() == 1 ? "" : "s",
        kept.size() == 1 ? "was" : "were", kept.size() == 1 ? "is" : "are",
        UnmigratedFolderOf(DataDir())));
  }
  return 0;
}

int RunMigrate(const MigrateOptions& options) {
  if (options.check && options.discard) {
    throw UsageError("--check changes nothing; leave out --discard");
  }
  if (options.check) RequireDataFolder();  // looking builds no data folder
  const std::vector<OldFile> files = FindOldFiles();
  return options.check ? RunCheck(options, files) : RunUpdate(options, files);
}

}  // namespace

void AddMigrateCommand(CLI::App& app, Context& context) {
  CLI::App* migrate = app.add_subcommand(
      "migrate", "Move the rows of old-format log files (Log/log_NN.mdb) into day files");
  auto options = std::make_shared<MigrateOptions>();
  migrate->add_flag("--check", options->check, "Only list the old-format files and their rows");
  migrate->add_flag("--discard", options->discard, "Delete the old-format files without moving their rows");
  migrate->add_flag("--yes", options->yes,
                    "Do not ask before --discard, nor when migrated rows fall on days that the "
                    "next start purges");
  AddFormatOption(migrate, options->format);
  context.On(migrate, [options] { return RunMigrate(*options); });
}

}  // namespace dbutil
