/*
 * Opens one libpq connection, runs statements and COPY streams over it, and turns each failure
 * into a PgError whose fault the shipper can act on. Failed logins and connects are sorted by
 * libpq's message text in ConnectError; once connected, Fail sorts by SQLSTATE and connection
 * status. Parameterised statements go through ExecNullable, while a bulk load is BeginCopy, then
 * Send as often as needed, then EndCopy. Trouble with the copied rows may not show before EndCopy.
 */
#include "shipping/pg_connection.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

namespace dbutil {
namespace {

// An empty value counts as missing both in the target and in the environment, so "host=" still
// falls through to the variable and then to the fallback.
std::string Setting(const PQconninfoOption* options, const char* keyword, const char* variable,
                    const std::string& fallback) {
  for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
       ++option) {
    if (std::string(option->keyword) == keyword && option->val != nullptr && *option->val) {
      return option->val;
    }
  }
  const char* value = std::getenv(variable);
  return value != nullptr && *value ? value : fallback;
}

// Uses the effective user id, as libpq does for its default login name, so that the name shown
// matches the login tried.
std::string OwnUserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "?";
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// libpq's words without its framing: the last "... failed: " line, without
// the severity and the hint lines.
std::string ReasonOf(const std::string& message) {
  std::string reason = message;
  // The last "failed: " is taken because libpq may report several attempts in one message. From
  // "... port 5432 failed: FATAL:  role "x" does not exist" the cut (8 characters past the match)
  // and the severity loop leave: role "x" does not exist.
  const size_t failed = reason.rfind("failed: ");
  if (failed != std::string::npos) reason = reason.substr(failed + 8);
  for (const char* severity : {"FATAL:  ", "ERROR:  "}) {
    if (reason.rfind(severity, 0) == 0) reason = reason.substr(std::string(severity).size());
  }
  const size_t line = reason.find('\n');
  if (line != std::string::npos) reason = reason.substr(0, line);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) reason.pop_back();
  return reason;
}

// The first match wins, and the whole message is searched, not just the shortened reason. The
// choice decides what happens on a reconnect: kLogin and kNoDatabase are not passing() and end the
// command, while kTimeout and the final kUnreachable are tried again.
PgError ConnectError(const std::string& target, const std::string& message) {
  const std::string reason = ReasonOf(message);
  if (Has(message, "password authentication failed") || Has(message, "no password supplied") ||
      Has(message, "authentication failed") || Has(message, "no pg_hba.conf entry") ||
      (Has(message, "role \"") && Has(message, "does not exist"))) {
    return PgError(PgFault::kLogin,
                   fmt::format("PostgreSQL at {} refused the login ({}): check the user and its "
                               "password (in the target, PGPASSWORD or ~/.pgpass) and the "
                               "server's pg_hba.conf",
                               target, reason));
  }
  if (Has(message, "database \"") && Has(message, "does not exist")) {
    return PgError(PgFault::kNoDatabase,
                   fmt::format("PostgreSQL at {} has no such database ({}): create it, or name "
                               "another in --to",
                               target, reason));
  }
  if (Has(message, "timeout expired")) {
    return PgError(PgFault::kTimeout,
                   fmt::format("the server at {} took the connection but never answered "
                               "(timeout expired): is it a PostgreSQL server, and is it "
                               "overloaded?",
                               target));
  }
  return PgError(PgFault::kUnreachable,
                 fmt::format("cannot reach PostgreSQL at {} ({})", target, reason));
}

}  // namespace

std::string TargetName(const std::string& conninfo) {
  char* error = nullptr;
  // Parsing reports only what the string itself gives; environment and defaults are added by the
  // Setting calls below.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? ReasonOf(error) : "cannot be parsed";
    // ReasonOf has made its own copy by now, so libpq's text can be freed before the throw.
    PQfreemem(error);
    throw UsageError(fmt::format(
        "--to is no PostgreSQL connection string ({}); write postgresql://USER@HOST:PORT/DB or "
        "\"host=... dbname=...\"",
        why));
  }
  const std::string user = Setting(options, "user", "PGUSER", OwnUserName());
  std::string host = Setting(options, "host", "PGHOST", "");
  const std::string port = Setting(options, "port", "PGPORT", "5432");
  // Without a name anywhere the database is called like the user, which is libpq's own rule; user
  // must therefore be settled first.
  const std::string database = Setting(options, "dbname", "PGDATABASE", user);
  PQconninfoFree(options);
  if (host.empty()) host = "the local socket";
  // With no PG* variables set, "host=db user=ship dbname=logs" becomes ship@db:5432/logs.
  return fmt::format("{}@{}:{}/{}", user, host, port, database);
}

// TargetName runs before any connecting, so a malformed string ends in UsageError without touching
// the network.
PgConnection::PgConnection(const std::string& conninfo) : target_(TargetName(conninfo)) {
  const std::string timeout = std::to_string(kConnectTimeoutSeconds);
  const bool timeoutFromEnvironment = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
  // Keywords in order: the target's own settings override those before it.
  const char* keywords[] = {"connect_timeout", "fallback_application_name", "client_encoding",
                            "dbname", nullptr};
  // libpq skips a null value, which leaves PGCONNECT_TIMEOUT in force when it is set; otherwise
  // the 10 seconds apply unless the target has its own connect_timeout.
  const char* values[] = {timeoutFromEnvironment ? nullptr : timeout.c_str(), "dbutil ship",
                          "UTF8", conninfo.c_str(), nullptr};
  // The 1 tells libpq to expand dbname as a full connection string or URI; with 0 the whole text
  // would be taken for a database name.
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr) {
    throw PgError(PgFault::kUnreachable, fmt::format("cannot reach PostgreSQL at {}: out of memory", target_));
  }
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The text belongs to the connection and must be copied before PQfinish. The explicit PQfinish
    // is needed because the destructor does not run when a constructor throws.
    const std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    conn_ = nullptr;
    throw ConnectError(target_, message);
  }
  // Notes are stored as UTF-8: a server that keeps text in another
  // encoding could refuse or change them.
  const char* encoding = PQparameterStatus(conn_, "server_encoding");
  if (encoding == nullptr || std::string(encoding) != "UTF8") {
    const std::string found = encoding != nullptr ? encoding : "unknown";
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError(PgFault::kRefused,
                  fmt::format("the database at {} keeps text as {}, not UTF8: notes could not "
                              "be stored as they are; use a database created with ENCODING "
                              "'UTF8'",
                              target_, found));
  }
}

PgConnection::~PgConnection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// With a null result the SQLSTATE stays empty, so the fault rests on the connection status alone
// and the words come from the connection's last error.
void PgConnection::Fail(const PGresult* result) const {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlState = state != nullptr ? state : "";
  const char* primary =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const std::string message = primary != nullptr ? primary : ReasonOf(PQerrorMessage(conn_));
  PgFault fault = PgFault::kRefused;
  // A broken connection outranks the SQLSTATE. Class 08 is connection exceptions, and 57P covers a
  // server shutting down, crashing or not yet accepting connections; a cancelled query (57014)
  // does not match and stays kRefused.
  if (PQstatus(conn_) == CONNECTION_BAD || sqlState.rfind("08", 0) == 0 ||
      sqlState.rfind("57P", 0) == 0) {
    fault = PgFault::kLost;
  } else if (sqlState == "23505") {
    fault = PgFault::kConflict;
  }
  throw PgError(fault, fmt::format("PostgreSQL at {}: {}", target_, message), sqlState);
}

PgResult PgConnection::Exec(const std::string& sql, const std::vector<std::string>& parameters) {
  // These pointers borrow from the caller's strings, which outlive the call. An empty string goes
  // out as empty text, not as NULL.
  std::vector<const char*> values;
  for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
  return ExecNullable(sql, values);
}

PgResult PgConnection::ExecNullable(const std::string& sql,
                                    const std::vector<const char*>& parameters) {
  // No parameter types are given, so the server infers them from the SQL; that is why callers
  // write casts such as $1::regclass. The final 0 asks for text results, which the callers parse,
  // for instance "t" for true.
  PgResult result(PQexecParams(conn_, sql.c_str(), static_cast<int>(parameters.size()), nullptr,
                               parameters.data(), nullptr, nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
    Fail(result.get());
  }
  return result;
}

void PgConnection::BeginCopy(const std::string& copyStatement) {
  PgResult result(PQexec(conn_, copyStatement.c_str()));
  if (!result || PQresultStatus(result.get()) != PGRES_COPY_IN) Fail(result.get());
}

void PgConnection::Send(const std::string& bytes) {
  if (bytes.empty()) return;
  // Success means only that libpq took the bytes, not that the server accepted the rows. Pieces
  // need not end at a row boundary.
  if (PQputCopyData(conn_, bytes.data(), static_cast<int>(bytes.size())) != 1) Fail(nullptr);
}

void PgConnection::EndCopy() {
  // A null message ends the COPY normally; a text here would make the server fail it, which is how
  // the shipper abandons a batch.
  if (PQputCopyEnd(conn_, nullptr) != 1) Fail(nullptr);
  PgResult result(PQgetResult(conn_));
  const bool ok = result && PQresultStatus(result.get()) == PGRES_COMMAND_OK;
  // Drain to the end of the command so that the connection is ready again.
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
  // Thrown only after the drain, so a caller that catches the error can send its next command,
  // such as ROLLBACK.
  if (!ok) Fail(result.get());
}

std::string PgConnection::Identifier(const std::string& name) const {
  std::string quoted;
  size_t start = 0;
  // "schema.table": each part quoted on its own.
  for (size_t dot; start <= name.size(); start = dot + 1) {
    // For shop.event_log the first dot is at 4 and the second part runs from 5 to the end at 14;
    // start then becomes 15, past the size, and the loop ends with "shop"."event_log".
    dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    char* part = PQescapeIdentifier(conn_, name.data() + start, dot - start);
    if (part == nullptr) Fail(nullptr);
    quoted += (quoted.empty() ? "" : ".") + std::string(part);
    PQfreemem(part);
  }
  return quoted;
}

}  // namespace dbutil
