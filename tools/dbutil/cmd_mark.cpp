/*
 * Registers nothing: AddMarkCommands ignores both arguments and has no effect.
 */
#include "commands.h"
namespace dbutil {
void AddMarkCommands(CLI::App&, Context&) {}
}
