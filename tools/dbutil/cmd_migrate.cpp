// dbutil migrate: old-format log files (Log/log_NN.mdb). --check lists them
// read-only; otherwise _db_utils_Update moves their rows into the day files
// (or, with --discard, deletes them unread) and removes them.
#include <unistd.h>

#include <iostream>
#include <string>

#include <fmt/format.h>

#include "commands.h"
#include "db_utils/db_utils.h"
#include "environment.h"
#include "log_files.h"
#include "output.h"
#include "sqlite_reader.h"
#include "terminal.h"
#include "tool_error.h"

namespace dbutil {
namespace {

// Lists, migrates or deletes old-format log files. RunMigrate takes one listing from FindOldFiles
// and hands it to RunCheck, which only prints it, or to RunUpdate, which changes the folder.
// RunUpdate trusts no result from the library call: it lists the folder again and compares the two
// counts. Discarding needs either --yes or an answer typed at a terminal.
struct MigrateOptions {
  bool check = false;
  bool discard = false;
  bool yes = false;
  std::string format = "table";
};

struct OldFile {
  LogFile file;
  // Also nullopt when the count query returns no values; problem is then empty.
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
      auto values = db.QueryIntegers("SELECT COUNT(*) FROM Log_Table");
      if (!values.empty()) old.rows = values[0];
    } catch (const ToolError& error) {
      // An unreadable file stays in the list with its reason, so it still counts as a file to
      // migrate or delete.
      old.problem = error.what();
    }
    found.push_back(std::move(old));
  }
  return found;
}

int64_t TotalRows(const std::vector<OldFile>& files) {
  int64_t total = 0;
  // An unreadable file adds 0, so the total can be too low: counts of 10, unreadable and 5 give
  // 15.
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

bool Confirmed(const std::string& question) {
  // Without a terminal nobody can answer, so this counts as a no and never blocks on piped input.
  if (!IsTerminal(stdin)) return false;
  fmt::print(stderr, "{} [y/N] ", question);
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // The match is exact: an empty line, "Y " or "YES" all mean no.
  return answer == "y" || answer == "Y" || answer == "yes";
}

int RunUpdate(const MigrateOptions& options, const std::vector<OldFile>& files) {
  if (files.empty()) {
    fmt::print("no old-format log files in {}; nothing to do\n", LogDir());
    return 0;
  }
  // Counted before the update, because the rows can't be counted once their files are removed.
  const int64_t rows = TotalRows(files);
  if (options.discard && !options.yes) {
    const std::string question =
        fmt::format("Delete {} old-format file{} with {} rows without moving them?",
                    files.size(), files.size() == 1 ? "" : "s", rows);
    // Tested ahead of Confirmed, which would also return false here, so that a script gets an
    // error naming --yes instead of a quiet "nothing was changed".
    if (!IsTerminal(stdin)) {
      throw ToolError("--discard deletes rows for good; add --yes to do it without a question");
    }
    if (!Confirmed(question)) {
      fmt::print("nothing was changed\n");
      // A declined question ends with exit code 1, unlike the empty folder above, which is a
      // success.
      return 1;
    }
  }
  {
    // The export handles every file in one call; the spinner's own thread
    // shows that it is alive meanwhile.
    Spinner spinner(fmt::format("{} {} file{}", options.discard ? "deleting" : "migrating",
                                files.size(), files.size() == 1 ? "" : "s"));
    // Runs inside the spinner's scope, so the spinner is destroyed before the result lines are
    // printed.
    _db_utils_Update(options.discard ? 0 : 1);
  }
  const std::vector<OldFile> left = FindOldFiles();
  // The min keeps the unsigned subtraction from wrapping if more old files are found afterwards: 3
  // before and 1 left gives 2 done, while 3 before and 4 left gives 3 - 3 = 0.
  const size_t done = files.size() - std::min(files.size(), left.size());
  if (options.discard) {
    fmt::print("deleted {} of {} old-format files ({} rows)\n", done, files.size(), rows);
  } else {
    fmt::print("migrated {} of {} old-format files ({} rows) into the day files of {}\n", done,
               files.size(), rows, LogDir());
  }
  if (!left.empty()) {
    // Names only the first remaining file, even when several are left.
    throw ToolError(fmt::format("{} could not be removed; check the folder's permissions and "
                                "run 'dbutil migrate' again",
                                left.front().file.path));
  }
  return 0;
}

int RunMigrate(const MigrateOptions& options) {
  if (options.check && options.discard) {
    throw UsageError("--check changes nothing; leave out --discard");
  }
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
  migrate->add_flag("--yes", options->yes, "Do not ask before --discard");
  AddFormatOption(migrate, options->format);
  context.On(migrate, [options] { return RunMigrate(*options); });
}

}  // namespace dbutil
