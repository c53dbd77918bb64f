#include "commands.h"
namespace dbutil {
void AddCheckCommand(CLI::App&, Context&) {}
}
