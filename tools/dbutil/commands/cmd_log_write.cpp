// dbutil log write: a row through the library's entry points, confirmed in
// its day file before the command reports success.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/log_type_option.h"
#include "base/time_text.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "db_utils/host_services.h"
#include "frame/table_layouts.h"
#include "library/start_forecast.h"
#include "library/write_cause.h"
#include "reading/environment.h"
#include "reading/log_files.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

constexpr size_t kLongestNote = sizeof(DB_LOG_ITEM::logNote) - 1;

struct WriteOptions {
  std::string type;
  bool forced = false;
  bool yes = false;
  std::string text;
};

// True when the day file holds a row with exactly the item's stamp, type and
// note. Read after the library has ended, so the writer has had its say.
// Throws ToolError when the file cannot be read (locked, damaged, missing).
bool RowIsInDayFile(const std::string& dayFile, const DB_LOG_ITEM& item) {
  ReadOnlyDatabase db(dayFile);
  // The stamp is a number of ours; the note is compared here, not in SQL.
  Statement rows(db, fmt::format("SELECT {}, {} FROM {} WHERE {} = {}", db_utils::kLogTypeColumn,
                                 db_utils::kLogNoteColumn, db_utils::kLogLayout.table,
                                 db_utils::kLogTimeColumn, item.logTime));
  const std::string note(item.logNote, strnlen(item.logNote, sizeof item.logNote));
  while (rows.Step()) {
    if (rows.Integer(0) == item.logType && rows.Text(1) == note) return true;
  }
  return false;
}

int RunForced(const WriteOptions& options) {
  if (!options.type.empty()) {
    throw UsageError("--forced writes a system row; leave out --type");
  }
  // The export answers 1 only once the row is committed.
  if (_db_log_SystemForced(options.text.c_str()) != 1) {
    const std::string dayFile = DayFilePath(Today());
    if (::access(dayFile.c_str(), F_OK) != 0) {
      throw ToolError(fmt::format("the forced write failed: it needs today's day file {}, "
                                  "which does not exist; a normal 'dbutil log write' creates it",
                                  dayFile));
    }
    throw ToolError("the forced write failed: " + WriteCause(DayFileTarget(dayFile)));
  }
  return 0;
}

int RunWrite(const WriteOptions& options) {
  if (options.text.size() > kLongestNote) {
    throw UsageError(fmt::format("the note has {} bytes; a log note holds at most {}",
                                 options.text.size(), kLongestNote));
  }
  if (options.forced) return RunForced(options);
  DB_LOG_ITEM item{};
  item.logType = options.type.empty() ? 1 : ParseLogType(options.type);
  std::memcpy(item.logNote, options.text.data(), options.text.size());  // fits: checked above
  // A day file that cannot be written at all is told at once: the library's
  // writer would hold the row until its drain at the end runs out.
  if (auto cause = FindWriteCause(DayFileTarget(DayFilePath(Today())), Probe::kQuick)) {
    throw ToolError("the row was not written: " + *cause);
  }
  {
    // The whole library starts, the account store too: not on a folder
    // whose master key is not where its accounts expect it.
    WritingSession session(options.yes, MasterKeyUse::kAccounts);
    // The item carries its own stamp, which finds the row again below.
    _host_time_Now(&item.logTime);
    if (_db_log_Insert(&item) != 1) {
      if (auto cause = FindWriteCause(DayFileTarget(DayFilePath(Today())))) {
        throw ToolError("the log store did not start: " + *cause);
      }
      const char* defaults = std::getenv("DB_UTILS_DEFAULT_DIR");
      throw ToolError(fmt::format(
          "the log store did not start: today's day file could not be created in {}; check "
          "that the template log.mdb is in {}/Log, and run with --trace FILE to see the "
          "library's lines",
          LogDir(), defaults != nullptr ? defaults : "the default directory"));
    }
  }  // the session's end drains the queue into the day file
  const std::string dayFile = DayFilePath(DateOfStamp(item.logTime));
  bool found = false;
  try {
    found = RowIsInDayFile(dayFile, item);
  } catch (const ToolError& error) {
    // What kept the write out, before what keeps the read out.
    throw ToolError("the row was not written: " +
                    FindWriteCause(DayFileTarget(dayFile)).value_or(error.what()));
  }
  if (!found) {
    throw ToolError(fmt::format("the row was not written: it is not in {}: {}", dayFile,
                                WriteCause(DayFileTarget(dayFile))));
  }
  return 0;
}

}  // namespace

void AddLogWriteCommand(CLI::App* log, Context& context) {
  CLI::App* write = log->add_subcommand("write", "Write one row through the library's entry points");
  auto writeOptions = std::make_shared<WriteOptions>();
  write->add_option("--type", writeOptions->type, "Row type: system, user, network, event or N (default system)");
  write->add_flag("--forced", writeOptions->forced,
                  "Write straight into today's file without starting the stores");
  AddYesOption(write, writeOptions->yes);
  write->add_option("TEXT", writeOptions->text, "The note")->required();
  context.On(write, [writeOptions] { return RunWrite(*writeOptions); });
}

}  // namespace dbutil
