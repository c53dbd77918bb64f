// dbutil ship: the data folder's event log into a PostgreSQL table, every
// row exactly once (shipping/shipper.h). Read-only on the data folder, and
// without starting the library.
#include <fmt/format.h>

#include "commands/commands.h"
#include "shipping/ship_table.h"
#include "shipping/shipper.h"

namespace dbutil {

// Registers the ship subcommand and hands the parsed options to Ship, whose result becomes the
// callback's. The options live in shared pointers that the callback copies, since parsing fills
// them after this function has returned. The callback settles the schema printout first, then
// demands a target, and only then ships.
void AddShipCommand(CLI::App& app, Context& context) {
  CLI::App* ship = app.add_subcommand(
      "ship", "Ship every row of the event log into PostgreSQL, exactly once, and follow on");
  auto options = std::make_shared<ShipOptions>();
  auto printSchema = std::make_shared<bool>(false);
  // Not marked required, because --print-schema works without a target; the callback checks for it
  // instead.
  ship->add_option("--to", options->to,
                   "The PostgreSQL target: a libpq connection string or URI, e.g. "
                   "postgresql://USER@HOST:PORT/DB (PG* variables and ~/.pgpass apply)");
  ship->add_option("--host-id", options->hostId,
                   "The name this host's rows go under (default: the machine's host name)");
  ship->add_option("--table", options->table, "The central table (default event_log)")
      ->capture_default_str();
  // The leading ! makes this a negated flag: giving --no-create-schema stores false in
  // createSchema.
  ship->add_flag("!--no-create-schema", options->createSchema,
                 "Never make the table; a missing table is an error");
  ship->add_flag("--once", options->once, "Ship every row there is, then end (for a timer)");
  ship->add_option("--status", options->statusFile,
                   "Keep a JSON status (state, rows, lag) in this file, renewed every second");
  ship->add_option("--status-every", options->statusEvery,
                   "Print a status line on stderr every this many seconds")
      ->check(CLI::PositiveNumber);
  ship->add_flag("--print-schema", *printSchema,
                 "Print the SQL of the table and of one day's partition, and end");
  context.On(ship, [options, printSchema] {
    // Uses the --table name, with today's partition as the sample.
    if (*printSchema) {
      fmt::print("{}\n-- one partition a day, made by dbutil ship as days come:\n{}",
                 TableSql(options->table), PartitionSql(options->table, Today()));
      return 0;
    }
    if (options->to.empty()) {
      throw UsageError("ship needs --to, the PostgreSQL target (e.g. postgresql://ship@db/fleet)");
    }
    return Ship(*options);
  });
}

}  // namespace dbutil
