// The command groups of dbutil. Each Add*Commands registers its
// subcommands on the application and, for each, the action that runs when
// that subcommand is the one the operator named.
//
// Thread-safety: built and run on the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "reading/environment.h"

namespace dbutil {

struct Context {
  GlobalOptions global;
  // (subcommand, action) in registration order: parents before children.
  std::vector<std::pair<CLI::App*, std::function<int()>>> actions;

  void On(CLI::App* command, std::function<int()> action) {
    actions.emplace_back(command, std::move(action));
  }
};

void AddLogCommands(CLI::App& app, Context& context);
// `log follow`, registered under `log` with the filter it shares with it;
// parentAsksMore says whether the log command was given a date, a range or
// a mode, which follow refuses.
struct FilterOptions;
void AddLogFollowCommand(CLI::App* log, Context& context, std::shared_ptr<FilterOptions> filter,
                         std::function<bool()> parentAsksMore);
// `log write`, registered under the `log` command by AddLogCommands.
void AddLogWriteCommand(CLI::App* log, Context& context);
void AddDaysCommand(CLI::App& app, Context& context);
void AddUserCommands(CLI::App& app, Context& context);
void AddMarkCommands(CLI::App& app, Context& context);
void AddMigrateCommand(CLI::App& app, Context& context);
void AddCheckCommand(CLI::App& app, Context& context);
void AddBackupCommand(CLI::App& app, Context& context);
void AddStatsCommand(CLI::App& app, Context& context);
void AddShipCommand(CLI::App& app, Context& context);

// --format table|csv|json on a command, bound to `target`.
CLI::Option* AddFormatOption(CLI::App* command, std::string& target);

// --yes on a command that starts the library: go on without asking when
// that start deletes day files or provisions an administrator.
CLI::Option* AddYesOption(CLI::App* command, bool& target);

}  // namespace dbutil
