// dbutil backup DEST: a consistent copy of a data folder, also of one that a
// running host is writing (a plain file copy of such a folder can catch a
// database between two writes, or an account without its key file).
//
// Every database goes through SQLite's online backup (database_copy.h).
// user.mdb is copied before the Key folder: a key file is written before
// the row that names it and is never removed, so every account in the
// copied user.mdb finds its key file in the Key folder copied after it.
// The master key is copied only when asked for.
//
// The copy is built in a new folder beside DEST, synced file by file and
// folder by folder, and then renamed to DEST, whose folder is synced: DEST
// holds either the whole copy or nothing. It ends with the checks of
// `dbutil check` on DEST.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/stop_signal.h"
#include "base/tool_error.h"
#include "base/word_text.h"
#include "commands/commands.h"
#include "commands/folder_check.h"
#include "master_key_path.h"
#include "output/progress_bar.h"
#include "output/terminal.h"
#include "platform/file_copy.h"
#include "platform/rename_no_replace.h"
#include "platform/sibling_temp_file.h"
#include "reading/data_folder.h"
#include "reading/database_copy.h"
#include "reading/environment.h"
#include "reading/fault_text.h"
#include "reading/log_files.h"
#include "reading/old_logs.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

namespace fs = std::filesystem;

struct BackupOptions {
  std::string dest;
  bool withMasterKey = false;
};

void StopIfAsked() {
  if (StopRequested()) throw ToolError("stopped; the partial copy was removed");
}

// Any failure ends the backup: the copy beside DEST goes with it, and DEST
// is left as it was.
[[noreturn]] void CopyFailed(const std::string& dest, const std::string& why) {
  throw ToolError(fmt::format("nothing was copied to {}: {}", dest, why));
}

struct Item {
  std::string from;
  std::string relative;  // inside the copy
  uint64_t bytes = 0;
};

uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Where a file of the data folder goes in the copy.
std::string RelativeTo(const std::string& source, const std::string& path) {
  return fs::path(path).lexically_relative(source).string();
}

// The databases in the order they are copied: the Log folder (day files,
// old-format files, those kept aside by a migration, the template when the
// data folder has its own), mark.mdb, then user.mdb, which must come before
// the Key folder.
std::vector<Item> PlanDatabases(const std::string& source) {
  std::vector<Item> items;
  for (const std::string& folder : {LogFolderOf(source), UnmigratedFolderOf(source)}) {
    for (const LogFile& file : ListLogFiles(folder)) {
      items.push_back({file.path, RelativeTo(source, file.path), file.size});
    }
  }
  for (const std::string& path :
       {LogTemplatePathOf(source), MarkDatabasePathIn(source), UserDatabasePathIn(source)}) {
    if (IsFile(path)) items.push_back({path, RelativeTo(source, path), SizeOf(path)});
  }
  return items;
}

// The words for a file operation that failed with errno error: the cause
// first (fault_text.h), and its fix.
[[noreturn]] void FileFailed(const char* what, const std::string& path, int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      throw ToolError(fmt::format("{} may not {} {} ({}); {}", CurrentUserText(), what, path,
                                  std::strerror(error), RunAsWhoMay(path)));
    case EROFS:
      throw ToolError(fmt::format("cannot {} {}: it is on a read-only file system ({})", what,
                                  path, std::strerror(error)));
    case ENOSPC:
    case EDQUOT:
      throw ToolError(fmt::format("cannot {} {}: no space left there ({}); free space, or put "
                                  "the copy elsewhere",
                                  what, path, std::strerror(error)));
    default:
      throw ToolError(fmt::format("cannot {} {}: {}", what, path, std::strerror(error)));
  }
}

[[noreturn]] void FileFailed(const char* what, const std::string& path) {
  FileFailed(what, path, errno);
}

// Key files as they are now; the temporary file of a write aside (one in
// progress, or what a crash left) is no key file. A Key folder that cannot
// be listed is no empty one: that fails the copy.
std::vector<Item> PlanKeyFiles(const std::string& source) {
  std::vector<Item> items;
  std::error_code ec;
  const std::string folder = KeyFolderOf(source);
  fs::directory_iterator it(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) FileFailed("read", folder, ec.value());
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (db_utils::platform::IsSiblingTempName(name) || !it->is_regular_file(type_ec)) continue;
    const std::string path = it->path().string();
    items.push_back({path, RelativeTo(source, path), SizeOf(path)});
  }
  if (ec && ec != std::errc::no_such_file_or_directory) FileFailed("read", folder, ec.value());
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.relative < b.relative; });
  return items;
}

mode_t ModeOf(const std::string& path, mode_t fallback) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

// A small file (a key file, the master key) copied whole and synced. A key
// file is never rewritten in place, so a plain read sees it whole.
void CopySmallFile(const std::string& from, const std::string& to, mode_t mode) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FileFailed("read", from);
  std::vector<char> bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(in);
      FileFailed("read", from);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(in);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) FileFailed("create", to);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = write(out, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      close(out);
      FileFailed("write", to);
    }
    written += static_cast<size_t>(put);
  }
  if (fchmod(out, mode) != 0 || fsync(out) != 0) {
    close(out);
    FileFailed("write", to);
  }
  close(out);
}

void MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) FileFailed("create the folder", path);
}

// The copy's own folder beside DEST, removed again unless it was placed.
class Staging {
 public:
  explicit Staging(const fs::path& dest) {
    const fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
    std::string name = (parent / ("." + dest.filename().string() + ".partial-XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) FileFailed("create a folder beside", dest.string());
    path_ = name;
    parent_ = parent.string();
  }
  ~Staging() {
    if (placed_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const std::string& path() const { return path_; }

  // Renames the copy to dest: onto nothing, or onto an empty folder; then
  // syncs the folder that holds it.
  void Place(const std::string& dest) {
    std::error_code ec;
    const bool emptyFolderThere = fs::is_directory(dest, ec) && fs::is_empty(dest, ec);
    const bool moved = emptyFolderThere
                           ? ::rename(path_.c_str(), dest.c_str()) == 0
                           : db_utils::platform::RenameNoReplace(path_.c_str(), dest.c_str());
    if (!moved) FileFailed("put the copy in place at", dest);
    placed_ = true;
    SyncPath(parent_);
  }

 private:
  std::string path_;
  std::string parent_;
  bool placed_ = false;
};

bool Inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

void RefuseUnusableDest(const std::string& source, const std::string& dest) {
  std::error_code ec;
  if (fs::exists(dest, ec) && !(fs::is_directory(dest, ec) && fs::is_empty(dest, ec))) {
    throw ToolError(fmt::format("{} exists already and is not an empty folder; name a new "
                                "folder for the copy",
                                dest));
  }
  if (Inside(dest, source)) {
    throw ToolError(fmt::format("{} lies inside the data folder {}; put the copy elsewhere",
                                dest, source));
  }
}

std::string SizeText(uint64_t bytes) {
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// DEST without trailing slashes; a name that is no new folder ("." or
// "..") is refused.
std::string DestFolder(const std::string& given) {
  fs::path dest = fs::path(given).lexically_normal();
  if (dest.has_filename() == false && dest.has_parent_path()) dest = dest.parent_path();
  const std::string name = dest.filename().string();
  if (name.empty() || name == "." || name == "..") {
    throw UsageError(fmt::format("{} names no new folder for the copy", given));
  }
  return dest.string();
}

// What was copied and placed at DEST.
struct Copied {
  size_t databases = 0;
  uint64_t bytes = 0;
  bool keyFolder = false;
  size_t keyFiles = 0;
};

// Builds the copy beside dest and places it there; throws ToolError (the
// copy removed, dest as it was) on any failure.
Copied CopyInto(const BackupOptions& options, const std::string& source, const std::string& dest,
                const std::string& masterKey) {
  const std::vector<Item> databases = PlanDatabases(source);
  uint64_t total = 0;
  for (const Item& item : databases) total += item.bytes;
  for (const Item& item : PlanKeyFiles(source)) total += item.bytes;

  Staging staging{fs::path(dest)};
  const std::string copy = staging.path();
  MakeFolder(LogFolderOf(copy), 0755);
  std::vector<std::string> folders{LogFolderOf(copy)};
  uint64_t done = 0;
  Copied copied;
  {
    ProgressBar bar("backup", total);
    // Before the day files: a record older than a day file they hold can
    // only make a restored migration look again, never skip a row.
    for (const std::string& record : MigrationRecordFiles(source)) {
      const std::string target = copy + "/" + RelativeTo(source, record);
      const std::string folder = fs::path(target).parent_path().string();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        MakeFolder(folder, 0755);
        folders.push_back(folder);
      }
      CopySmallFile(record, target, ModeOf(record, 0644));
    }
    for (const Item& item : databases) {
      StopIfAsked();
      const std::string target = copy + "/" + item.relative;
      const std::string folder = fs::path(target).parent_path().string();
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        MakeFolder(folder, 0755);
        folders.push_back(folder);
      }
      try {
        CopyDatabase(item.from, target, [&](double fraction) {
          bar.Show(done + static_cast<uint64_t>(fraction * static_cast<double>(item.bytes)),
                   item.relative);
          return !StopRequested();
        });
      } catch (const ReadError& error) {
        // A file that SQLite cannot copy as a database (damaged) is copied
        // byte for byte, as it is: the copy's checks tell the damage, and
        // the copy holds every file of the folder.
        if (error.fault() != ReadFault::kDamaged) throw;
        ::unlink(target.c_str());
        if (!db_utils::platform::CopyFileNoReplace(item.from.c_str(), target.c_str())) {
          FileFailed("copy", item.from);
        }
      }
      chmod(target.c_str(), ModeOf(item.from, 0644));
      ++copied.databases;
      copied.bytes += SizeOf(target);
      done += item.bytes;
    }
    // After user.mdb: every account it holds has its key file by now.
    const std::vector<Item> keys = PlanKeyFiles(source);
    const std::string keyFolder = KeyFolderOf(source);
    copied.keyFolder = !keys.empty() || access(keyFolder.c_str(), F_OK) == 0;
    if (copied.keyFolder) {
      const std::string copiedKeys = KeyFolderOf(copy);
      MakeFolder(copiedKeys, ModeOf(keyFolder, 0700));
      folders.push_back(copiedKeys);
    }
    for (const Item& item : keys) {
      StopIfAsked();
      CopySmallFile(item.from, copy + "/" + item.relative, ModeOf(item.from, 0600));
      ++copied.keyFiles;
      done += item.bytes;
      bar.Show(done, item.relative);
    }
    if (options.withMasterKey) {
      // Where a host looks for it in the copy when no setting names another.
      CopySmallFile(masterKey, db_host::DefaultMasterKeyPath(copy), 0600);
    }
  }
  StopIfAsked();
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) SyncPath(*it);
  SyncPath(copy);
  staging.Place(dest);
  return copied;
}

int RunBackup(const BackupOptions& options) {
  const std::string dest = DestFolder(options.dest);
  RequireDataFolder();  // as every command that reads a data folder
  const std::string source = DataDir();
  RefuseUnusableDest(source, dest);
  const std::string masterKey = db_host::MasterKeyPath(source);
  if (options.withMasterKey && !IsFile(masterKey)) {
    throw ToolError(fmt::format("there is no master key at {} to copy", masterKey));
  }
  InstallStopHandlers();

  Copied copied;
  try {
    copied = CopyInto(options, source, dest, masterKey);
  } catch (const ToolError& error) {
    if (StopRequested()) throw;
    CopyFailed(dest, error.what());
  }
  fmt::print("copied {} ({}){} of {} into {}\n", Counted(copied.databases, "database"),
             SizeText(copied.bytes),
             copied.keyFolder
                 ? fmt::format(" and the Key folder ({})", Counted(copied.keyFiles, "key file"))
                 : std::string(),
             source, dest);
  const bool colour = UseColour(stderr);
  if (options.withMasterKey) {
    fmt::print(stderr,
               "{} {} holds the master key: whoever can read {} can decode every password "
               "in it; keep the copy as safe as the host itself\n",
               Styled("warning:", Style::kYellow, colour), db_host::DefaultMasterKeyPath(dest),
               dest);
  } else if (IsFile(masterKey)) {
    fmt::print(stderr,
               "{} the copy holds no master key: its key files decode only with {}; keep that "
               "file safe apart from the copy (or copy it with --with-master-key)\n",
               Styled("note:", Style::kYellow, colour), masterKey);
  }

  const FolderFindings findings = CheckDataFolder(dest);
  const bool colourOut = UseColour(stdout);
  for (const std::string& problem : findings.problems) {
    fmt::print("{} {}\n", Styled("problem:", Style::kRed, colourOut), problem);
  }
  for (const std::string& note : findings.notes) {
    fmt::print("{} {}\n", Styled("note:", Style::kYellow, colourOut), note);
  }
  const size_t problems = findings.problems.size();
  const std::string summary = fmt::format(
      "checked the copy: {} database file{} and {} account{} in {}: {} problem{}",
      findings.databases, findings.databases == 1 ? "" : "s", findings.accounts,
      findings.accounts == 1 ? "" : "s", dest, problems, problems == 1 ? "" : "s");
  fmt::print("{}\n", Styled(summary, problems != 0 ? Style::kRed : Style::kGreen, colourOut));
  if (problems != 0) {
    throw ToolError(fmt::format("the copy in {} did not pass its checks; see the problems above",
                                dest));
  }
  return 0;
}

}  // namespace

void AddBackupCommand(CLI::App& app, Context& context) {
  CLI::App* backup = app.add_subcommand(
      "backup", "Copy the data folder consistently, also while the host runs, and check the copy");
  auto options = std::make_shared<BackupOptions>();
  backup->add_option("DEST", options->dest, "New (or empty) folder for the copy")->required();
  backup->add_flag("--with-master-key", options->withMasterKey,
                   "Copy the master key too: the copy then opens every key file by itself");
  context.On(backup, [options] { return RunBackup(*options); });
}

}  // namespace dbutil
