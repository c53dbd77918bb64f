/*
 * Registers nothing: AddUserCommands ignores both arguments and has no effect.
 */
#include "commands.h"
namespace dbutil {
void AddUserCommands(CLI::App&, Context&) {}
}
