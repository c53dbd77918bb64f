// dbutil log write: a row through the library's entry points.
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands.h"
#include "environment.h"
#include "library_session.h"
#include "log_files.h"
#include "log_type_option.h"
#include "time_text.h"
#include "tool_error.h"

namespace dbutil {
namespace {

// Writes one log row from the command line by one of two routes. RunWrite checks the note's length
// first, for both routes. A forced write calls the library directly with no session around it; a
// normal write opens a LibrarySession, queues the row, and relies on the session's end to store
// it. Failures leave as exceptions, so a returned 0 means that the library call reported 1.
constexpr size_t kLongestNote = sizeof(DB_LOG_ITEM::logNote) - 1;

struct WriteOptions {
  std::string type;
  bool forced = false;
  std::string text;
};

int RunWrite(const WriteOptions& options) {
  if (options.text.size() > kLongestNote) {
    throw UsageError(fmt::format("the note has {} bytes; a log note holds at most {}",
                                 options.text.size(), kLongestNote));
  }
  if (options.forced) {
    if (!options.type.empty()) {
      throw UsageError("--forced writes a system row; leave out --type");
    }
    // No LibrarySession is opened on this route, so nothing here creates the day file that the
    // error text asks for.
    if (_db_log_SystemForced(options.text.c_str()) != 1) {
      throw ToolError(fmt::format(
          "the forced write failed: it needs today's day file {}; a normal "
          "'dbutil log write' creates it",
          DayFilePath(LogDir(), Today())));
    }
    return 0;
  }
  const int32_t type = options.type.empty() ? 1 : ParseLogType(options.type);
  // Must be constructed before the row is handed over and stay alive until the return, since its
  // destructor does the draining.
  LibrarySession session;
  if (_db_log_Direct(type, options.text.c_str()) != 1) {
    throw ToolError(fmt::format(
        "the log store did not start: today's day file could not be created in {}; check "
        "that the folder is writable and that the template log.mdb is in {}/Log",
        LogDir(), std::getenv("DB_UTILS_DEFAULT_DIR") ? std::getenv("DB_UTILS_DEFAULT_DIR")
                                                      : "the default directory"));
  }
  return 0;  // the session's end drains the queue into the day file
}

}  // namespace

void AddLogWriteCommand(CLI::App* log, Context& context) {
  CLI::App* write = log->add_subcommand("write", "Write one row through the library's entry points");
  // Shared ownership keeps the fields alive after this function returns: the parser writes into
  // them later, and the callback then reads them.
  auto writeOptions = std::make_shared<WriteOptions>();
  write->add_option("--type", writeOptions->type, "Row type: system, user, network, event or N (default system)");
  write->add_flag("--forced", writeOptions->forced,
                  "Write straight into today's file without starting the stores");
  write->add_option("TEXT", writeOptions->text, "The note")->required();
  context.On(write, [writeOptions] { return RunWrite(*writeOptions); });
}

}  // namespace dbutil
