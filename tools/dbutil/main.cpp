// dbutil: the operator's view into the records of the monitoring host.
//
// Exit codes: 0 success, 1 a command failed (one sentence on stderr that
// says what to do), 2 the command line is wrong.
#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "base/tool_error.h"
#include "base/trace_file.h"

namespace dbutil {

CLI::Option* AddFormatOption(CLI::App* command, std::string& target) {
  return command->add_option("--format", target, "Output: table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
}

CLI::Option* AddYesOption(CLI::App* command, bool& target) {
  return command->add_flag(
      "--yes", target,
      "Go on without asking when the library's start deletes day files or creates an administrator");
}

namespace {

// The sentence for a command line that names no command where one is
// needed: the word given instead, or none, and the commands there are.
// Nothing when the parse failed for another reason.
std::optional<std::string> MissingCommand(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) return std::nullopt;
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  if (at->get_require_subcommand_min() == 0) return std::nullopt;
  std::string path = at->get_name();
  for (const CLI::App* up = at->get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + " " + path;
  }
  std::string names;
  for (const CLI::App* command : at->get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  for (const std::string& word : app.remaining(true)) {
    if (!word.empty() && word[0] != '-') {
      return fmt::format("\"{}\" is not a command{}; the commands are {}", word,
                         at == &app ? "" : " of '" + path + "'", names);
    }
  }
  return fmt::format("'{}' needs a command: {}", path, names);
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
  } catch (const CLI::ParseError& error) {
    if (const auto missing = MissingCommand(app, error)) {
      fmt::print(stderr, "dbutil: {}\nRun with --help for more information.\n", *missing);
      return 2;
    }
    return app.exit(error) == 0 ? 0 : 2;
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
      fmt::print(stderr, "dbutil: {}\nRun with --help for more information.\n", error.what());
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
