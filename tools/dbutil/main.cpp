// dbutil: the operator's view into the records of the monitoring host.
//
// Exit codes: 0 success, 1 a command failed (one sentence on stderr that
// says what to do), 2 the command line is wrong.
#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "base/tool_error.h"
#include "base/trace_file.h"

namespace dbutil {

CLI::Option* AddFormatOption(CLI::App* command, std::string& target) {
  return command->add_option("-o,--format", target, "Output: table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
}

CLI::Option* AddYesOption(CLI::App* command, bool& target) {
  return command->add_flag(
      "--yes", target,
      "Go on without asking when the library's start deletes day files or creates an administrator");
}

namespace {

// The end of every message about a wrong command line: where to read more.
void TellUsage(const CLI::App& command, const std::string& sentence) {
  fmt::print(stderr, "dbutil: {}\nSee '{} --help'.\n", sentence, CommandPath(command));
}

}  // namespace
}  // namespace dbutil

int main(int argc, char** argv) {
  using namespace dbutil;
  CLI::App app{"Look into and maintain the records of the monitoring host: the day files "
               "of the event log, the operator accounts and the bookmarks.",
               "dbutil"};
  app.set_version_flag("--version", "dbutil " DBUTIL_VERSION);
  app.require_subcommand(1);
  app.fallthrough();  // global options may also follow the command

  Context context;
  app.add_option("--data-dir", context.global.dataDir,
                 "Data directory of the host (sets DB_UTILS_DATA_DIR)");
  app.add_option("--default-dir", context.global.defaultDir,
                 "Directory of the empty templates (sets DB_UTILS_DEFAULT_DIR)");
  app.add_option("--trace", context.global.traceFile,
                 "Write the library's diagnostic lines to this file (sets DB_UTILS_TRACE; "
                 "also stderr or off)");

  AddLogCommands(app, context);
  AddDaysCommand(app, context);
  AddUserCommands(app, context);
  AddMarkCommands(app, context);
  AddMigrateCommand(app, context);
  AddCheckCommand(app, context);
  AddBackupCommand(app, context);
  AddStatsCommand(app, context);
  AddShipCommand(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    TellUsage(DeepestCommand(app), CommandLineFault(app, error, words));
    return 2;
  }
  ApplySettings(context.global);
  try {
    PrepareTraceFile(context.global.traceFile);
  } catch (const ToolError& error) {
    fmt::print(stderr, "dbutil: {}\n", error.what());
    return 1;
  }

  // The deepest command named runs: children are registered after parents.
  for (auto it = context.actions.rbegin(); it != context.actions.rend(); ++it) {
    if (!it->first->parsed()) continue;
    try {
      return it->second();
    } catch (const UsageError& error) {
      TellUsage(*it->first, error.what());
      return 2;
    } catch (const ToolError& error) {
      fmt::print(stderr, "dbutil: {}\n", error.what());
      return 1;
    } catch (const std::exception& error) {
      fmt::print(stderr, "dbutil: {}\n", error.what());
      return 1;
    }
  }
  return 2;  // unreachable: a subcommand is required
}
