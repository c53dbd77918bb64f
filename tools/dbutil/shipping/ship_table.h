// The central table that `dbutil ship` writes every host's rows into, one
// row per row of a day file:
//
//   host_id     text         the host's name (--host-id)
//   day         date         the day file's date
//   log_no      bigint       the row's logNo in its day file
//   log_time    timestamptz  the stamp as a point in time
//   stamp       bigint       the stamp as stored (microseconds since 1970 UTC)
//   log_type    integer
//   note        text         the note; bytes that are not UTF-8 (and NUL)
//                            read as U+FFFD here ...
//   note_bytes  bytea        ... and the note's bytes as stored are kept
//                            here; NULL when the note is valid UTF-8
//
// with the key (host_id, day, log_no), partitioned by day (one partition a
// day, "<table>_YYYYMMDD", made as days come). The key is the row's
// identity: shipped twice, a row would collide, so the target itself says
// where each host stands. A note's bytes are always
// coalesce(note_bytes, convert_to(note, 'UTF8')).
//
// A table that is there already is checked, never altered: another shape
// is refused with the column that differs.
//
// Thread-safety: plain functions over one connection.
#pragma once

#include <set>
#include <string>

#include "base/time_text.h"
#include "shipping/pg_connection.h"

namespace dbutil {

// The SQL that makes the table (for a DBA, and what --create-schema runs).
std::string TableSql(const std::string& table);
// The SQL of one day's partition.
std::string PartitionSql(const std::string& table, const Date& day);

// Makes the table when it is missing and create is set, else checks it.
// Throws PgError (kRefused) with one sentence for a missing table (create
// off) or a table of another shape.
void PrepareTable(PgConnection& connection, const std::string& table, bool create);

// The days that have a partition.
std::set<Date> PartitionDays(PgConnection& connection, const std::string& table);
// Makes the day's partition unless known has it; another shipper making it
// at the same moment is no failure.
void EnsurePartition(PgConnection& connection, const std::string& table, const Date& day,
                     std::set<Date>& known);

}  // namespace dbutil
