// One connection to the PostgreSQL server that `dbutil ship` writes into,
// through libpq. The target is any libpq connection string or URI; what
// it leaves out comes from the PG* variables and ~/.pgpass as libpq reads
// them. Nothing here ever prints the target as given (it may hold a
// password): a target is named by user, host, port and database alone.
//
// Failures are told apart, so that the shipper can tell the operator the
// true cause and know what to do next:
//   kUnreachable  no server answers there (refused, no such socket, no
//                 such host), or it is starting up or shutting down
//   kTimeout      a server took the connection but never answered
//   kLogin        the server refused the login (password, no such role)
//   kNoDatabase   no database of that name
//   kLost         the connection broke during a command (a server that
//                 crashed or was stopped): the outcome of a commit sent is
//                 unknown
//   kConflict     a row with the same key is already there (23505)
//   kRefused      anything else the server refused (a permission, a table
//                 of another shape): not worth retrying
//
// Thread-safety: a PgConnection belongs to one thread.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "base/tool_error.h"

namespace dbutil {

enum class PgFault { kUnreachable, kTimeout, kLogin, kNoDatabase, kLost, kConflict, kRefused };

class PgError : public ToolError {
 public:
  PgError(PgFault fault, const std::string& sentence, std::string sqlState = "")
      : ToolError(sentence), fault_(fault), sqlState_(std::move(sqlState)) {}
  PgFault fault() const { return fault_; }
  const std::string& sqlState() const { return sqlState_; }
  // A fault that a later attempt may not meet: the server comes back.
  bool passing() const {
    return fault_ == PgFault::kUnreachable || fault_ == PgFault::kTimeout ||
           fault_ == PgFault::kLost;
  }

 private:
  PgFault fault_;
  std::string sqlState_;
};

// "user@host:port/database" of a connection string, with what libpq would
// take from the environment for the parts it leaves out; never a password.
// Throws UsageError when the text is no connection string.
std::string TargetName(const std::string& conninfo);

// A result that frees itself.
struct PgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

class PgConnection {
 public:
  // Connects; throws PgError. Without a connect_timeout in the target or
  // PGCONNECT_TIMEOUT, a server that never answers is given up after
  // kConnectTimeoutSeconds.
  explicit PgConnection(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  static constexpr int kConnectTimeoutSeconds = 10;

  const std::string& target() const { return target_; }
  PGconn* handle() const { return conn_; }

  // Runs a statement with text parameters; throws PgError unless it
  // succeeds (a command, or rows).
  PgResult Exec(const std::string& sql, const std::vector<std::string>& parameters = {});
  // The same with parameters that may be NULL (nullptr).
  PgResult ExecNullable(const std::string& sql, const std::vector<const char*>& parameters);

  // COPY ... FROM STDIN: begun by Exec of the COPY statement, fed with
  // Send, ended with End (which throws what the server said of the rows).
  void BeginCopy(const std::string& copyStatement);
  void Send(const std::string& bytes);
  void EndCopy();

  // An identifier quoted for SQL ("event_log", "my schema"."t").
  std::string Identifier(const std::string& name) const;

  // Throws the PgError of a failed result (or of the connection when none).
  [[noreturn]] void Fail(const PGresult* result) const;

 private:
  PGconn* conn_ = nullptr;
  std::string target_;
};

}  // namespace dbutil
