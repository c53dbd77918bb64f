#include "commands.h"
namespace dbutil {
void AddMigrateCommand(CLI::App&, Context&) {}
}
