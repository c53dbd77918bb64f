// dbutil check: every database file read-only (SQLite integrity check, the
// expected table with its columns in order) and the key folder (each
// account's key file present and readable under the master key; key files
// of no account). One line per finding; exit code 1 when anything is wrong.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "commands.h"
#include "db_utils/host_services.h"
#include "environment.h"
#include "folder_check.h"
#include "log_files.h"
#include "output.h"
#include "password_prompt.h"
#include "sqlite_reader.h"
#include "terminal.h"
#include "tool_error.h"

namespace dbutil {
namespace {

constexpr size_t kKeyFileBytes = 256;

struct CheckOptions {
  bool strict = false;
  std::string format = "table";
};

using Report = FolderFindings;

struct Schema {
  const char* table;
  std::vector<std::string> columns;
};

const Schema kLogSchema{"Log_Table", {"logNo", "logTime", "logType", "logNote"}};
const Schema kUserSchema{"User_Table",
                         {"usNo", "usName", "usUser", "usKey", "usLevel", "usPwrFun",
                          "usPwrScrH", "usPwrScrL"}};
const Schema kMarkSchema{"Bookmark_Table", {"bmNo", "bmTime", "bmName", "bmUser", "bmNote"}};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Integrity and layout of one file. Returns the open database when it is
// sound enough to read from.
std::unique_ptr<ReadOnlyDatabase> CheckDatabase(const std::string& path, const Schema& schema,
                                                Report& report) {
  ++report.databases;
  std::unique_ptr<ReadOnlyDatabase> db;
  try {
    db = std::make_unique<ReadOnlyDatabase>(path);
    const std::vector<std::string> lines = db->IntegrityCheck();
    if (!(lines.size() == 1 && lines[0] == "ok")) {
      for (size_t i = 0; i < lines.size() && i < 5; ++i) {
        report.problems.push_back(fmt::format("{} is damaged: {}", path, lines[i]));
      }
      return nullptr;
    }
    const std::vector<std::string> columns = db->Columns(schema.table);
    if (columns.empty()) {
      report.problems.push_back(fmt::format("{} has no table {}", path, schema.table));
      return nullptr;
    }
    // The library binds the leading columns by position.
    if (columns.size() < schema.columns.size() ||
        !std::equal(schema.columns.begin(), schema.columns.end(), columns.begin())) {
      report.problems.push_back(fmt::format("{}: {} has the columns ({}) where ({}) are expected",
                                            path, schema.table, Joined(columns),
                                            Joined(schema.columns)));
      return nullptr;
    }
  } catch (const ToolError& error) {
    report.problems.push_back(fmt::format("{} cannot be read as a database ({})", path,
                                          error.what()));
    return nullptr;
  }
  return db;
}

std::string KeyFileName(uint64_t usKey) {
  return fmt::format("{:08X}{:08X}.dat", static_cast<uint32_t>(usKey >> 32),
                     static_cast<uint32_t>(usKey & 0xFFFFFFFFu));
}

// True when the key file holds 256 bytes that decode under the account's
// stamp. The decoded password is wiped at once and never shown.
bool KeyFileReadable(const std::string& path, uint64_t usKey) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char encoded[kKeyFileBytes + 1] = {};
  ssize_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, encoded + total, sizeof encoded - static_cast<size_t>(total));
    if (got <= 0) break;
    total += got;
    if (static_cast<size_t>(total) == sizeof encoded) break;
  }
  close(fd);
  if (static_cast<size_t>(total) != kKeyFileBytes) return false;
  unsigned char key8[8];
  for (int i = 0; i < 8; ++i) key8[i] = static_cast<unsigned char>(usKey >> (8 * i));
  char plain[64] = {};
  const int decoded = _host_cipher_Decrypt(plain, sizeof plain, encoded, key8);
  Wipe(plain, sizeof plain);
  return decoded == 1;
}

void CheckKeys(ReadOnlyDatabase& users, const std::string& keyDir, Report& report) {
  const char* masterSetting = std::getenv("DB_UTILS_MASTER_KEY_FILE");
  const std::string master = masterSetting != nullptr && masterSetting[0] != '\0'
                                 ? masterSetting
                                 : DataDir() + "/master.key";
  const bool masterPresent = access(master.c_str(), R_OK) == 0;
  std::set<std::string> owned;
  std::vector<std::vector<std::string>> rows;
  try {
    rows = users.QueryTexts("SELECT usNo, usUser, usKey FROM User_Table ORDER BY usNo");
  } catch (const ToolError& error) {
    report.problems.push_back(error.what());
    return;
  }
  bool anyUnreadable = false;
  for (const auto& row : rows) {
    ++report.accounts;
    const std::string& number = row[0];
    const std::string& user = row[1];
    // usKey is stored as the signed decimal of the 64-bit stamp.
    const uint64_t usKey = static_cast<uint64_t>(std::strtoll(row[2].c_str(), nullptr, 10));
    const std::string name = KeyFileName(usKey);
    owned.insert(name);
    const std::string path = keyDir + "/" + name;
    if (access(path.c_str(), F_OK) != 0) {
      report.problems.push_back(fmt::format(
          "account #{} ({}) has no key file {}: it cannot log in; delete it with 'dbutil user "
          "del {} --force' and add it again",
          number, user, path, number));
    } else if (!KeyFileReadable(path, usKey)) {
      anyUnreadable = true;
      report.problems.push_back(fmt::format(
          "account #{} ({}): key file {} cannot be read (damaged, or made under another master "
          "key); delete the account with 'dbutil user del {} --force' and add it again",
          number, user, path, number));
    }
  }
  if (anyUnreadable && !masterPresent) {
    report.problems.push_back(fmt::format(
        "the master key {} is missing, so no key file can be read; restore it from a backup",
        master));
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(keyDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (owned.count(name) == 0) {
      report.notes.push_back(fmt::format(
          "key file {} belongs to no account (an update or delete leaves the old one)",
          it->path().string()));
    }
  }
}

void CheckAll(const std::string& data, Report& report) {
  const std::string logDir = data + "/Log";
  if (access(data.c_str(), F_OK) != 0) {
    throw ToolError(fmt::format("there is no data directory {}; give it with --data-dir", data));
  }
  for (const LogFile& file : ListLogFiles(logDir)) {
    if (file.kind == LogFileKind::kDay) {
      CheckDatabase(file.path, kLogSchema, report);
    } else if (file.kind == LogFileKind::kOldFormat) {
      report.notes.push_back(fmt::format(
          "{} is an old-format log file; 'dbutil migrate' moves its rows into day files",
          file.path));
    }
  }
  const std::string userPath = data + "/user.mdb";
  if (access(userPath.c_str(), F_OK) == 0) {
    if (auto users = CheckDatabase(userPath, kUserSchema, report)) {
      CheckKeys(*users, data + "/Key", report);
    }
  } else {
    report.notes.push_back(fmt::format("{} does not exist yet; the next start creates it",
                                       userPath));
  }
  const std::string markPath = data + "/mark.mdb";
  if (access(markPath.c_str(), F_OK) == 0) {
    CheckDatabase(markPath, kMarkSchema, report);
  } else {
    report.notes.push_back(fmt::format("{} does not exist yet; the next start creates it",
                                       markPath));
  }
}

int RunCheck(const CheckOptions& options) {
  Report report = CheckDataFolder(DataDir());
  const bool failed = !report.problems.empty() || (options.strict && !report.notes.empty());
  if (ParseFormat(options.format) == Format::kJson) {
    Json document;
    document["dataDir"] = DataDir();
    document["databases"] = report.databases;
    document["accounts"] = report.accounts;
    document["problems"] = report.problems;
    document["notes"] = report.notes;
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
  const std::string summary =
      fmt::format("checked {} database file{} and {} account{} in {}: {} problem{}",
                  report.databases, report.databases == 1 ? "" : "s", report.accounts,
                  report.accounts == 1 ? "" : "s", DataDir(), report.problems.size(),
                  report.problems.size() == 1 ? "" : "s");
  fmt::print("{}\n", Styled(summary, failed ? Style::kRed : Style::kGreen, colour));
  return failed ? 1 : 0;
}

}  // namespace

FolderFindings CheckDataFolder(const std::string& dataDir) {
  Report report;
  CheckAll(dataDir, report);
  return report;
}

void AddCheckCommand(CLI::App& app, Context& context) {
  CLI::App* check = app.add_subcommand(
      "check", "Check every database file and the key folder; exit code 1 when something is wrong");
  auto options = std::make_shared<CheckOptions>();
  check->add_flag("--strict", options->strict, "Count the notes (e.g. key files of no account) as problems too");
  check->add_option("--format", options->format, "Output: table (lines) or json")
      ->check(CLI::IsMember({"table", "json"}))
      ->capture_default_str();
  context.On(check, [options] { return RunCheck(*options); });
}

}  // namespace dbutil
