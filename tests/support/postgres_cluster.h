// A PostgreSQL server of its own for a test or benchmark: a cluster made
// with initdb in a temporary folder, started with pg_ctl on a private
// socket folder and a free loopback port, stopped and removed at the end.
// PostgreSQL refuses to run as root; as root the cluster belongs to the
// unprivileged user "nobody" and its programs run as that user (setpriv).
//
// Logins: the superuser "postgres" over the socket without a password;
// over TCP (127.0.0.1) every login needs its password (scram-sha-256).
//
// ok() is false, with the reason in why(), when no cluster can be had (no
// server installed, no user to run it as); a test then skips, unless
// DB_UTILS_REQUIRE_POSTGRES=1 (set by CI) makes that a failure.
//
// Thread-safety: one thread uses a cluster.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace db_test {

class PostgresCluster {
 public:
  struct Options {
    bool durable = false;  // fsync on: for benchmarks that measure commits
  };
  PostgresCluster() : PostgresCluster(Options{}) {}
  explicit PostgresCluster(Options options);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  const std::string& socketDir() const { return socketDir_; }
  int port() const { return port_; }
  // A libpq connection string for the database as the superuser over the
  // socket folder.
  std::string ConnInfo(const std::string& database) const;
  // The same over TCP as the user with the password.
  std::string TcpConnInfo(const std::string& database, const std::string& user,
                          const std::string& password) const;

  // Runs the SQL with psql in the database as the superuser; the output of
  // -A -t (unaligned, rows only) lands in out. False when psql fails, with
  // its stderr in out.
  bool Psql(const std::string& database, const std::string& sql, std::string* out = nullptr) const;
  // psql with its own arguments (e.g. -c "\copy ..."), as the superuser.
  bool PsqlArgs(const std::string& database, const std::vector<std::string>& args,
                std::string* out = nullptr) const;

  // pg_ctl stop with the mode ("fast", "immediate") and start again.
  bool Stop(const std::string& mode);
  bool Start();
  bool running() const { return running_; }

  // Whether DB_UTILS_REQUIRE_POSTGRES asks that the tests have a server.
  static bool Required();

 private:
  bool RunAsOwner(const std::vector<std::string>& args, std::string* out) const;

  bool ok_ = false;
  bool running_ = false;
  std::string why_;
  std::string bin_;   // folder of initdb, pg_ctl, psql
  std::string root_;  // the temporary folder: data/, socket/, log
  std::string socketDir_;
  int port_ = 0;
  bool asOther_ = false;  // root: run the server's programs as nobody
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  Options options_;
};

}  // namespace db_test
