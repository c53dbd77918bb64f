// What the tests of `dbutil ship` share: one PostgreSQL cluster for the
// test process (tests/support/postgres_cluster.h), a fresh database per
// test, and the rows of a target table and of a Log folder in one form, so
// that they can be compared whole.
//
// Thread-safety: main test thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "postgres_cluster.h"

namespace dbutil_test {

// The cluster of this test process, started on first use.
db_test::PostgresCluster& SharedCluster();

// Skips the test, or fails it where DB_UTILS_REQUIRE_POSTGRES=1, when no
// cluster could be had.
#define REQUIRE_POSTGRES()                                                              \
  do {                                                                                  \
    if (!::dbutil_test::SharedCluster().ok()) {                                         \
      if (::db_test::PostgresCluster::Required()) {                                     \
        FAIL() << "PostgreSQL is required here: " << ::dbutil_test::SharedCluster().why(); \
      }                                                                                 \
      GTEST_SKIP() << "no PostgreSQL to ship into: " << ::dbutil_test::SharedCluster().why(); \
    }                                                                                   \
  } while (0)

// A new empty database of the cluster (UTF8).
std::string NewDatabase();

// "host|day|logNo|stamp|type|note as hex", ordered, for every row of the
// table (the note's bytes as stored: note_bytes, else note).
std::vector<std::string> TargetRows(const std::string& database,
                                    const std::string& table = "event_log");
// The same for every day file of the Log folder, under the host id.
std::vector<std::string> FolderRows(const std::string& hostId,
                                    const std::filesystem::path& logFolder);

}  // namespace dbutil_test
