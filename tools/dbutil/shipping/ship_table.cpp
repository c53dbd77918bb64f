/*
 * Builds the SQL of the central table and its daily partitions, and checks that an existing table
 * has exactly that shape. One column list and two key constants serve both the CREATE statement
 * and the check, so the two cannot drift apart. PrepareTable comes first on a connection;
 * PartitionDays then yields the set of known days, which EnsurePartition consults and extends.
 * Races with other shippers are recognised by SQLSTATE.
 */
#include "shipping/ship_table.h"

#include <fmt/format.h>

namespace dbutil {
namespace {

struct Column {
  const char* name;
  // Compared as exact text, so an alias such as timestamptz would make PrepareTable refuse even a
  // table it has just made.
  const char* type;  // as format_type() names it
  bool notNull;
};

// The one list of the table's columns, in order.
constexpr Column kColumns[] = {
    {"host_id", "text", true},    {"day", "date", true},
    {"log_no", "bigint", true},   {"log_time", "timestamp with time zone", true},
    {"stamp", "bigint", true},    {"log_type", "integer", true},
    {"note", "text", true},       {"note_bytes", "bytea", false},
};
// Spelled and spaced as pg_get_constraintdef prints it, since PrepareTable compares the text.
// PostgreSQL requires the partition column, day, to be part of the primary key.
constexpr const char* kKey = "host_id, day, log_no";
// Must likewise equal the output of pg_get_partkeydef.
constexpr const char* kPartitionKey = "RANGE (day)";

// Quotes an identifier for the SQL given to a DBA, without a connection.
std::string Quoted(const std::string& name) {
  // Splits at dots just as PgConnection::Identifier does, so the printed SQL and the SQL that is
  // run name the same table. A quote inside a part is doubled: a"b becomes "a""b".
  std::string quoted;
  size_t start = 0;
  for (size_t dot; start <= name.size(); start = dot + 1) {
    dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    std::string part = "\"";
    for (size_t i = start; i < dot; ++i) part += name[i] == '"' ? std::string("\"\"") : std::string(1, name[i]);
    quoted += (quoted.empty() ? "" : ".") + part + "\"";
  }
  return quoted;
}

std::string PartitionName(const std::string& table, const Date& day) {
  // The suffix lands on the last part of a dotted name: shop.event_log gives
  // shop.event_log_20260301, so the partition is in its parent's schema.
  return fmt::format("{}_{:04d}{:02d}{:02d}", table, day.year, day.month, day.day);
}

bool IsState(const PgError& error, const char* state) { return error.sqlState() == state; }

}  // namespace

std::string TableSql(const std::string& table) {
  std::string columns;
  for (const Column& column : kColumns) {
    // Each column line may end in a comma because the PRIMARY KEY clause always follows.
    columns += fmt::format("  {:<11} {}{},\n", column.name, column.type,
                           column.notNull ? " NOT NULL" : "");
  }
  return fmt::format("CREATE TABLE {} (\n{}  PRIMARY KEY ({})\n) PARTITION BY {};\n",
                     Quoted(table), columns, kKey, kPartitionKey);
}

std::string PartitionSql(const std::string& table, const Date& day) {
  // The upper bound is exclusive, so FROM 2026-03-01 TO 2026-03-02 holds the first of March alone
  // and neighbouring days do not overlap.
  return fmt::format("CREATE TABLE IF NOT EXISTS {} PARTITION OF {}\n  FOR VALUES FROM ('{}') TO ('{}');\n",
                     Quoted(PartitionName(table, day)), Quoted(table), DateText(day),
                     DateText(AddDays(day, 1)));
}

void PrepareTable(PgConnection& connection, const std::string& table, bool create) {
  const std::string quoted = connection.Identifier(table);
  // to_regclass gives NULL for a missing table instead of an error. It parses its argument as SQL
  // would, so the quoted form is needed to keep upper case and odd characters.
  auto exists = connection.Exec("SELECT to_regclass($1) IS NOT NULL", {quoted});
  if (std::string(PQgetvalue(exists.get(), 0, 0)) != "t") {
    if (!create) {
      throw PgError(PgFault::kRefused,
                    fmt::format("PostgreSQL at {} has no table {}: let dbutil ship make it "
                                "(without --no-create-schema), or have the DBA run the SQL of "
                                "'dbutil ship --print-schema'",
                                connection.target(), table));
    }
    try {
      connection.Exec(TableSql(table));
    } catch (const PgError& error) {
      // Another shipper made it at the same moment: check what it made.
      if (!IsState(error, "42P07") && !IsState(error, "23505")) throw;
    }
  }
  // The coalesce calls turn a missing partition or primary key into an empty string, which then
  // fails the comparisons below.
  const auto kind = connection.Exec(
      "SELECT c.relkind::text, coalesce(pg_get_partkeydef(c.oid), ''), "
      "coalesce((SELECT pg_get_constraintdef(k.oid) FROM pg_constraint k "
      "WHERE k.conrelid = c.oid AND k.contype = 'p'), '') "
      "FROM pg_class c WHERE c.oid = $1::regclass",
      {quoted});
  // System columns have attnum below 1, and dropped columns keep their catalogue row, so both are
  // filtered out. The order matters, as the loop compares by position.
  const auto columns = connection.Exec(
      "SELECT a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull "
      "FROM pg_attribute a WHERE a.attrelid = $1::regclass AND a.attnum > 0 "
      "AND NOT a.attisdropped ORDER BY a.attnum",
      {quoted});
  std::string difference;
  const int found = PQntuples(columns.get());
  constexpr int wanted = static_cast<int>(std::size(kColumns));
  // Runs to the longer of the two lists and stops at the first difference. With 7 columns found of
  // 8 wanted, i = 7 reports note_bytes as missing; with 9 found, i = 8 names the extra one.
  for (int i = 0; i < std::max(found, wanted) && difference.empty(); ++i) {
    if (i >= found) {
      difference = fmt::format("it has no column {}", kColumns[i].name);
    } else if (i >= wanted) {
      difference = fmt::format("it has a column {} more", PQgetvalue(columns.get(), i, 0));
    } else {
      const std::string name = PQgetvalue(columns.get(), i, 0);
      const std::string type = PQgetvalue(columns.get(), i, 1);
      const bool notNull = std::string(PQgetvalue(columns.get(), i, 2)) == "t";
      if (name != kColumns[i].name) {
        difference = fmt::format("column {} is {}, where {} belongs", i + 1, name, kColumns[i].name);
      } else if (type != kColumns[i].type) {
        difference = fmt::format("column {} is {}, not {}", name, type, kColumns[i].type);
      } else if (notNull != kColumns[i].notNull) {
        difference = fmt::format("column {} is {}", name, notNull ? "NOT NULL" : "nullable");
      }
    }
  }
  if (difference.empty()) {
    const std::string relkind = PQgetvalue(kind.get(), 0, 0);
    const std::string partitionKey = PQgetvalue(kind.get(), 0, 1);
    const std::string primaryKey = PQgetvalue(kind.get(), 0, 2);
    // Relkind "p" is a partitioned table; a plain table with the same columns is refused here.
    if (relkind != "p" || partitionKey != kPartitionKey) {
      difference = "it is not partitioned by RANGE (day)";
    } else if (primaryKey != fmt::format("PRIMARY KEY ({})", kKey)) {
      difference = fmt::format("its primary key is not ({})", kKey);
    }
  }
  if (!difference.empty()) {
    throw PgError(PgFault::kRefused,
                  fmt::format("the table {} at {} has another shape than dbutil ship writes "
                              "({}); dbutil ship never alters a table: name another with "
                              "--table, or see 'dbutil ship --print-schema'",
                              table, connection.target(), difference));
  }
}

std::set<Date> PartitionDays(PgConnection& connection, const std::string& table) {
  // The bounds as PostgreSQL prints them: FOR VALUES FROM ('2026-03-01') TO (...).
  const auto rows = connection.Exec(
      "SELECT substring(pg_get_expr(c.relpartbound, c.oid) from 'FROM \\(''([0-9-]+)''\\)') "
      "FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
      "WHERE i.inhparent = $1::regclass",
      {connection.Identifier(table)});
  std::set<Date> days;
  for (int i = 0; i < PQntuples(rows.get()); ++i) {
    // A partition whose bound does not match the pattern, such as a DEFAULT partition, yields NULL
    // and adds no day.
    if (PQgetisnull(rows.get(), i, 0)) continue;
    // A partition counts only as the day of its lower bound.
    if (auto day = ParseDate(PQgetvalue(rows.get(), i, 0))) days.insert(*day);
  }
  return days;
}

// Must be called outside an open transaction: a failed CREATE would abort it, and the second try
// would then fail too. The shipper calls this before BEGIN, or after Abandon has rolled back.
void EnsurePartition(PgConnection& connection, const std::string& table, const Date& day,
                     std::set<Date>& known) {
  if (known.count(day) != 0) return;
  for (int attempt = 0;; ++attempt) {
    try {
      connection.Exec(fmt::format("CREATE TABLE IF NOT EXISTS {} PARTITION OF {} FOR VALUES "
                                  "FROM ('{}') TO ('{}')",
                                  connection.Identifier(PartitionName(table, day)),
                                  connection.Identifier(table), DateText(day),
                                  DateText(AddDays(day, 1))));
      break;
    } catch (const PgError& error) {
      // Two shippers making the same partition: one of them meets the
      // other's catalogue row. The second try finds it there.
      if (attempt > 0 || (!IsState(error, "42P07") && !IsState(error, "23505"))) throw;
    }
  }
  // Recorded only once the statement has succeeded, so a day whose creation threw is tried again
  // at the next call.
  known.insert(day);
}

}  // namespace dbutil
