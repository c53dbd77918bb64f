// dbutil ship: every row of the data folder's day files into one table of
// a PostgreSQL server, exactly once, with no state of its own.
//
// The target is the state: at the start and after every reconnect the
// shipper asks it for this host's highest log_no of each day that has a
// file here, checks that the row there is this host's own row (another
// host under the same id, or a day file restored from an older copy,
// stops it), and reads on behind it. Rows go in as COPY, a batch a
// transaction, in logNo order within each day; a batch that did not commit
// (a crash of either side, a lost connection, a commit whose answer never
// came) is read again from what the target then holds. So every row is in
// the target once, whatever stopped when.
//
// It follows every day file (reading/day_follower.h), so rows that land in
// an earlier day's file are shipped too. While the target is down it backs
// off (up to kLongestPause), says so once per outage, and catches up in
// bulk when it answers again: the day files keep the rows for a year.
//
// Thread-safety: one Shipper on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace dbutil {

struct ShipOptions {
  std::string to;             // libpq connection string or URI
  std::string hostId;         // empty: the machine's host name
  std::string table = "event_log";
  bool createSchema = true;
  bool once = false;          // ship what is there, then end
  std::string statusFile;     // JSON written every second; empty: none
  double statusEvery = 0;     // seconds between status lines on stderr; 0: none
};

// Runs until a stop signal (or, with once, until every row is shipped) and
// returns the exit code; throws ToolError (exit 1) for a fault that a retry
// cannot mend.
int Ship(const ShipOptions& options);

}  // namespace dbutil
