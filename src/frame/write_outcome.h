// What became of a write to a database, and how a write whose commit failed
// with an unknown outcome is settled.
//
// SQLite commits in WAL mode by appending the transaction's frames, the
// commit frame last, to the write-ahead log and then syncing the log. When
// that sync fails the commit is reported as failed, but its frames stay in
// the file: the next connection that rebuilds the log's index from the file
// (the first to open the database once every other connection has closed;
// a reader such as dbutil keeps the old index alive meanwhile) applies them.
// Such a failure (ConnectionSlot::Diagnostic::OutcomeUnknown) is not a
// "no". Before anything is written again, a new connection looks at the
// database as it is now: if the write is there, it is done; if not, a
// second attempt writes it, and its frames take the place of the first
// attempt's in the log, so that those can no longer land. When neither the
// look nor the second attempt settles it, the outcome is unknown, and the
// caller keeps whatever a landed write needs (the key file its row names).
//
// Thread-safety: stateless; the callables run on the caller's thread.
#pragma once

#include "frame/connection_slot.h"

namespace db_utils {

enum class WriteOutcome {
  kWritten,      // committed (and, where the close syncs, confirmed on disk)
  kNotWritten,   // failed before anything of it could land
  kUnknown,      // may have landed, or may still land
  kUnconfirmed,  // committed, but the close could not sync it: maybe not on disk
};

// How many attempts a synchronous write makes at most.
inline constexpr int kWriteAttempts = 2;

// What is told of a write in doubt, one trace line each.
enum class Doubt {
  kLooking,  // the commit failed after it was written: looking
  kFound,    // it is there after all: written
  kUnknown,  // whether it is there could not be known: reported as failed
};

// A write statement's outcome from its result (in autocommit mode the
// statement commits): SQL_SUCCESS_WITH_INFO counts as a failure, but the
// statement ran, so it is kUnconfirmed; SQL_ERROR is kUnknown or
// kNotWritten as its diagnostic (failure, read right after the statement)
// tells; any other result wrote nothing.
WriteOutcome OutcomeOfStatement(SQLRETURN rc, const ConnectionSlot::Diagnostic& failure);

// The same for a commit that succeeded (committed) or failed with failure.
WriteOutcome OutcomeOfCommit(bool committed, const ConnectionSlot::Diagnostic& failure);

// Closes the slot at the end of an attempt: a written outcome whose close
// could not confirm it on disk becomes kUnconfirmed.
WriteOutcome CloseAttempt(ConnectionSlot& slot, WriteOutcome outcome);

// A look for a row: runs select (at most one row) on the prepared slot;
// kNotWritten when it gives none, kUnknown when it cannot be read, else
// kWritten or kNotWritten as matches() says of the fetched row.
template <class Matches>
WriteOutcome LookForRow(ConnectionSlot& slot, const char* select, Matches&& matches) {
  if (slot.Execute(select) != SQL_SUCCESS) return WriteOutcome::kUnknown;
  const SQLRETURN rc = slot.Fetch();
  WriteOutcome seen = WriteOutcome::kUnknown;
  if (rc == SQL_NO_DATA) {
    seen = WriteOutcome::kNotWritten;
  } else if (rc == SQL_SUCCESS) {
    seen = matches() ? WriteOutcome::kWritten : WriteOutcome::kNotWritten;
  }
  slot.CloseCursor();
  return seen;
}

// What a look for a row says of its delete: done when the row is gone.
WriteOutcome DeleteSeen(WriteOutcome rowSeen);

// The trace line of a write in doubt: what ("Forced log write", "Account
// update", ...) into which database, and the failure that raised the doubt.
void TraceDoubt(Doubt doubt, const char* what, const char* database,
                const ConnectionSlot::Diagnostic& failure);

// attempt() opens, writes, commits and closes, and answers one of the four
// outcomes (the failure that raised a doubt in a place tell can see). After
// kUnknown, look() opens, reads and closes: kWritten when the write is in
// the database, kNotWritten when it is not, kUnknown when it cannot be
// read. tell(Doubt) is called as the doubt is raised and settled. Answers
// the outcome as far as it can be known.
template <class Attempt, class Look, class Tell>
WriteOutcome WriteSettlingDoubt(Attempt&& attempt, Look&& look, Tell&& tell) {
  WriteOutcome outcome = attempt();
  if (outcome != WriteOutcome::kUnknown) return outcome;
  for (int attempts = 1;; ++attempts) {
    tell(Doubt::kLooking);
    const WriteOutcome seen = look();
    if (seen == WriteOutcome::kWritten) {
      tell(Doubt::kFound);
      return WriteOutcome::kWritten;
    }
    if (seen != WriteOutcome::kNotWritten || attempts == kWriteAttempts) break;
    outcome = attempt();
    if (outcome == WriteOutcome::kWritten || outcome == WriteOutcome::kUnconfirmed) return outcome;
    // kUnknown: look again. kNotWritten: this attempt wrote nothing, which
    // leaves the earlier one's frames in the log, where they may still land.
    if (outcome == WriteOutcome::kNotWritten) break;
  }
  tell(Doubt::kUnknown);
  return WriteOutcome::kUnknown;
}

}  // namespace db_utils
