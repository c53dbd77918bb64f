#include "frame/write_outcome.h"

#include "db_utils/host_services.h"

namespace db_utils {

WriteOutcome OutcomeOfStatement(SQLRETURN rc, const ConnectionSlot::Diagnostic& failure) {
  if (rc == SQL_SUCCESS) return WriteOutcome::kWritten;
  if (rc == SQL_SUCCESS_WITH_INFO) return WriteOutcome::kUnconfirmed;
  // SQL_NO_DATA (no row to change) and the like: nothing was written.
  return rc == SQL_ERROR ? OutcomeOfCommit(false, failure) : WriteOutcome::kNotWritten;
}

WriteOutcome OutcomeOfCommit(bool committed, const ConnectionSlot::Diagnostic& failure) {
  if (committed) return WriteOutcome::kWritten;
  return failure.OutcomeUnknown() ? WriteOutcome::kUnknown : WriteOutcome::kNotWritten;
}

WriteOutcome CloseAttempt(ConnectionSlot& slot, WriteOutcome outcome) {
  const bool confirmed = slot.Close() == 1;
  return outcome == WriteOutcome::kWritten && !confirmed ? WriteOutcome::kUnconfirmed : outcome;
}

WriteOutcome DeleteSeen(WriteOutcome rowSeen) {
  switch (rowSeen) {
    case WriteOutcome::kNotWritten: return WriteOutcome::kWritten;
    case WriteOutcome::kWritten: return WriteOutcome::kNotWritten;
    default: return WriteOutcome::kUnknown;
  }
}

void TraceDoubt(Doubt doubt, const char* what, const char* database,
                const ConnectionSlot::Diagnostic& failure) {
  switch (doubt) {
    case Doubt::kLooking:
      _host_util_Trace("Write to %s (%s): its commit failed after it was written (%s); looking "
                       "whether it is there\r\n",
                       database, what,
                       failure.message[0] != '\0' ? failure.message : "no reason given");
      return;
    case Doubt::kFound:
      _host_util_Trace("Write to %s (%s): there although its commit failed; reported as "
                       "written\r\n",
                       database, what);
      return;
    case Doubt::kUnknown:
      _host_util_Trace("Write to %s (%s): whether it is there could not be known; reported as "
                       "failed, and what it may need is kept\r\n",
                       database, what);
      return;
  }
}

}  // namespace db_utils
