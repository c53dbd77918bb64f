// The writer thread of the log store.
//
// Where transactions begin and end. Each item is still one insert (the same
// statement and bound values as ever, in the items' order, into the day file
// of the item's own date), executed for consecutive items of one type as one
// parameter array; only the commits are grouped:
//  - The writer waits for an item, then takes every item already waiting in
//    the ring as well, up to LogBatch::kBound (1,000). Each is copied out of
//    its cell and the cell released before any insert, so producers get the
//    space back at once.
//  - It writes the batch on slot 0 in manual-commit mode as runs of
//    consecutive items of one date, one transaction per run: it commits when
//    no further item is waiting (the batch is written), at the bound, before
//    it moves to another day file, and so also before Stop returns.
//  - At low load a batch is one item, committed at once: a row is never held
//    back waiting for company, and no timer delays a commit. Under load rows
//    appear in bursts, never out of order.
//
// Failures lose nothing that can be kept:
//  - An insert the database refuses (a rejected value) costs that item only:
//    "DBInsert Fail..." and the rest of the run commits. Should the engine
//    have rolled back the whole transaction with it (the driver says whether
//    one is still open), the run is written again without that item.
//  - An insert or commit that fails for any other reason (disk full, I/O
//    error, busy past the timeout) fails the run: it is rolled back, slot 0
//    closed, and the run and everything after it in the batch held. One trace
//    line for the episode, then retries with the same growing pause as for
//    an unavailable day file; the run is written exactly once when a
//    transaction succeeds.
//  - A commit that fails after the engine may have written it (an I/O error
//    syncing the write-ahead log: frame/write_outcome.h) is not taken for a
//    "no": its rows may be in the day file as soon as it is opened again.
//    Just before that commit the writer reads the highest logNo, after which
//    the run's rows follow; each later attempt, on a new connection, first
//    compares the rows after that number with the run (landed_rows.h), takes
//    the items found there as written (one trace line) and writes only the
//    rest. Until a commit succeeds on top of it, the failed one may still
//    land (its frames stay in the log), so every attempt looks again.
//  - Before every commit the writer checks that the day file's path still
//    names the file it has open (device and inode). A file removed or
//    replaced meanwhile would swallow the rows: the run is rolled back, the
//    connection closed, the side files it left at the path removed (SQLite
//    keeps them when the file has moved, and they would be applied to the
//    file now named there), the path opened again (created from the template
//    when missing) and the run written there. One trace line.
//  - At Stop the writer goes on writing what is queued or held for at most
//    kDrainLimit; what is left then is counted and discarded.
//
// Before each run the writer lets forced writes that are waiting for the day
// file go first (forced_write_gate.h).
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "db_utils/host_services.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/landed_rows.h"
#include "log/log_store.h"
#include "platform/path_status.h"

namespace db_utils {

bool CLogDb::DrainExpiredLocked() const {
  return stopRequested_ && std::chrono::steady_clock::now() >= drainDeadline_;
}

bool CLogDb::DrainExpired() const {
  // Checked before every batch: no lock until Stop has been asked for.
  if (!stopping_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(stopMutex_);
  return DrainExpiredLocked();
}

bool CLogDb::PauseBeforeRetry(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  auto until = std::chrono::steady_clock::now() + pause;
  if (stopRequested_ && drainDeadline_ < until) until = drainDeadline_;
  stopSignal_.wait_until(lock, until, [&] { return DrainExpiredLocked(); });
  return !DrainExpiredLocked();
}

void CLogDb::CloseDay() {
  // Nobody waits for the writer's rows, so a close that could not confirm
  // them on disk (its sync failed) is told in the trace.
  if (Close(kWriterSlot) == 0) {
    _host_util_Trace("Day file %s closed, but its last commits may not be on disk (the sync failed)\r\n",
                     openPath_);
  }
  forcedWrites_.Close();
  dayOpen_ = false;
}

bool CLogDb::OpenDayForItem(const CALTIME& date, bool dateChanged) {
  if (dayOpen_ && !dateChanged) return true;
  CloseDay();
  openDate_ = date;
  if (!DayFilePath(date, openPath_)) return false;
  // A missing file is created only for the date of an item in hand; the
  // template is never copied over an existing day file.
  if (!platform::Exists(openPath_) && CreateDayFile(date) == 0) return false;
  // Taken before connecting: a file replaced while the connection is made
  // then shows as replaced at the first commit, never the other way round.
  if (!platform::IdentityOf(openPath_, openIdentity_)) return false;
  if (OpenPath(kWriterSlot, openPath_) == 0) return false;
  if (Prepare(kWriterSlot) == 0 || !slots_[kWriterSlot].BeginTransactions()) {
    Close(kWriterSlot);
    return false;
  }
  // The probe has put the file's write-ahead log and its index in place.
  openSideFiles_ = platform::SideFilesOf(openPath_);
  forcedWrites_.Open();  // without it forced writes rely on the busy timeout
  dayOpen_ = true;
  return true;
}

bool CLogDb::DayFileInPlace() const {
  platform::FileIdentity now;
  return platform::IdentityOf(openPath_, now) && now == openIdentity_;
}

void CLogDb::AddToBatch(const CLogQueue::TakeResult& taken) {
  DB_LOG_ITEM item;
  std::memcpy(&item, taken.payload, sizeof item);  // the payload is not aligned for it
  queue_->Release();
  batch_->Add(item, itemDates_.DateOf(item.logTime));
}

void CLogDb::GatherWaiting() {
  while (!batch_->full()) {
    CLogQueue::TakeResult taken = queue_->TryTake();
    if (taken.outcome != CLogQueue::TakeOutcome::kCell) return;
    AddToBatch(taken);
  }
}

CLogDb::RunOutcome CLogDb::WriteRun(int end, ConnectionSlot::Diagnostic& failure) {
  const CALTIME date = batch_->date(batch_->next());
  if (!OpenDayForItem(date, !SameDay(date, openDate_))) return RunOutcome::kUnavailable;
  if (commitInDoubt_.pending) {
    int landedEnd = batch_->next();
    if (!SettleCommitInDoubt(end, landedEnd, failure)) {
      CloseDay();
      return RunOutcome::kFailed;
    }
    if (landedEnd == end) return RunOutcome::kWritten;
    batch_->Written(landedEnd);  // only the rest of the run is written
  }
  const int first = batch_->next();
  forcedWrites_.LetForcedWritesIn();
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  for (;;) {
    bool writeAgain = false;
    int inserted = 0;
    for (int i = first; i < end && !writeAgain;) {
      if (batch_->refused(i)) {
        ++i;
        continue;
      }
      // The items up to the next refused one or change of type, in one
      // execution of the insert as a parameter array.
      int stretch = i + 1;
      while (stretch < end && !batch_->refused(stretch) &&
             batch_->item(stretch).logType == batch_->item(i).logType) {
        ++stretch;
      }
      const SQLRETURN rc = InsertItems(i, stretch - i);
      bool unused = false;
      int refused = 0;
      for (int k = i; k < stretch && rc != SQL_SUCCESS; ++k) {
        const SQLUSMALLINT status = rowStatus(k - i);
        unused = unused || status == SQL_PARAM_UNUSED;
        if (status != SQL_PARAM_ERROR) continue;
        ConnectionSlot::Diagnostic why = s.OfRow(static_cast<SQLULEN>(k - i));
        if (!why.RefusedValue()) {
          failure = why;
          s.Rollback();
          CloseDay();
          return RunOutcome::kFailed;
        }
        batch_->Refuse(k);
        TraceInsertFailure(openPath_, why);
        ++refused;
      }
      if (refused > 0 && s.TransactionState() != ConnectionSlot::Transaction::kOpen) {
        // The engine dropped the rows before a refused one with it (and ran
        // none after it).
        s.Rollback();
        writeAgain = true;
      } else if (rc != SQL_SUCCESS && (unused || refused == 0)) {
        // Not run to its end for a reason other than a refused value.
        failure = s.OfStatement();
        s.Rollback();
        CloseDay();
        return RunOutcome::kFailed;
      }
      inserted += stretch - i - refused;
      i = stretch;
    }
    if (writeAgain) continue;
    if (!DayFileInPlace()) {
      s.Rollback();
      _host_util_Trace("Day file %s was removed or replaced while in use; opened again\r\n",
                       openPath_);
      // SQLite leaves the side files of a moved database in place when it
      // closes it; the file now at the path must not have them applied.
      const platform::SideFiles left = openSideFiles_;
      CloseDay();
      platform::RemoveLeftSideFiles(openPath_, left);
      if (!OpenDayForItem(date, true)) return RunOutcome::kUnavailable;
      continue;
    }
    // Where the run's rows are if its commit fails but lands all the same.
    int64_t last = 0;
    if (inserted > 0 && !ReadLastLogNo(s, last)) {
      failure = s.OfStatement();
      s.Rollback();
      CloseDay();
      return RunOutcome::kFailed;
    }
    if (!s.Commit()) {
      failure = s.OfConnection();
      const bool inDoubt = inserted > 0 && failure.OutcomeUnknown();
      if (inDoubt) commitInDoubt_ = {true, last - inserted, openIdentity_};
      s.Rollback();
      CloseDay();
      return inDoubt ? RunOutcome::kInDoubt : RunOutcome::kFailed;
    }
    // This commit's frames took the place of the failed one's in the log.
    commitInDoubt_.pending = false;
    return RunOutcome::kWritten;
  }
}

bool CLogDb::SettleCommitInDoubt(int end, int& landedEnd, ConnectionSlot::Diagnostic& failure) {
  // Another file at the path (removed or replaced meanwhile) holds none of
  // the rows.
  if (!(commitInDoubt_.file == openIdentity_)) {
    commitInDoubt_.pending = false;
    return true;
  }
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  // The run's items as the failed attempt inserted them: refused ones were
  // not.
  int next = batch_->next();
  auto expected = [&](int) -> const DB_LOG_ITEM* {
    while (next < end && batch_->refused(next)) ++next;
    return next < end ? &batch_->item(next++) : nullptr;
  };
  const int found = CountLandedItems(s, commitInDoubt_.lastLogNoBefore, expected);
  if (found < 0) failure = s.OfStatement();
  // Ends the read, so that the run's writes begin a transaction of their own.
  s.Rollback();
  if (found < 0) return false;
  // None there: the doubt stays until a commit on this file succeeds, since
  // the failed commit's frames are still in the log, past its index, and
  // land should the file be closed before a commit overwrites them.
  if (found == 0) return true;
  commitInDoubt_.pending = false;
  // Past the items found, and past refused items after them.
  for (int seen = 0; landedEnd < end && (seen < found || batch_->refused(landedEnd)); ++landedEnd) {
    if (!batch_->refused(landedEnd)) ++seen;
  }
  _host_util_Trace("%d log items found in %s although their commit had failed; not written "
                   "again\r\n",
                   found, openPath_);
  return true;
}

bool CLogDb::WriteBatch() {
  auto pause = kFirstRetryPause;
  bool holding = false;
  while (!batch_->done()) {
    const int end = batch_->RunEnd();
    ConnectionSlot::Diagnostic failure;
    const RunOutcome outcome = WriteRun(end, failure);
    if (outcome == RunOutcome::kWritten) {
      batch_->Written(end);
      holding = false;
      pause = kFirstRetryPause;
      continue;
    }
    // One line for the whole episode, and one for each commit in doubt.
    if (!holding || outcome == RunOutcome::kInDoubt) {
      char path[kPathSize];
      if (!DayFilePath(batch_->date(batch_->next()), path)) std::strcpy(path, "(path too long)");
      const char* why = failure.message[0] != '\0' ? failure.message : "no reason given";
      if (outcome == RunOutcome::kUnavailable) {
        _host_util_Trace("Day file %s unavailable, log items held until it can be written\r\n",
                         path);
      } else if (outcome == RunOutcome::kInDoubt) {
        _host_util_Trace("Log items' commit to %s failed after it was written (%s), so they may "
                         "be there; %d held, and written again only where they are not\r\n",
                         path, why, batch_->pending());
      } else {
        _host_util_Trace("Log items not committed to %s (%s); %d held until they can be written\r\n",
                         path, why, batch_->pending());
      }
      holding = true;
    }
    if (!PauseBeforeRetry(pause)) return false;
    pause = std::min(pause * 2, kMaxRetryPause);
  }
  return true;
}

void CLogDb::DiscardBatch(long& discarded) {
  if (commitInDoubt_.pending) {
    char path[kPathSize];
    if (!DayFilePath(batch_->date(batch_->next()), path)) std::strcpy(path, "(path too long)");
    _host_util_Trace("Whether the last log items written to %s are there could not be known "
                     "(their commit failed after it was written)\r\n",
                     path);
    commitInDoubt_.pending = false;
  }
  discarded += batch_->pending();
  batch_->Clear();
}

void CLogDb::WriterMain() {
  startGate_.acquire();
  pthread_setname_np(pthread_self(), "db_utils writer");  // as shown by top -H, perf, gdb

  // The starting day file is opened once; if that fails the first item
  // opens (and, when missing, creates) the file of its own date.
  CALTIME start{};
  _host_time_NowLocal(&start, 0);
  OpenDayForItem(start, true);

  long discarded = 0;
  for (;;) {
    CLogQueue::TakeResult taken = queue_->Take();
    if (taken.outcome == CLogQueue::TakeOutcome::kStopped) {
      // A wait woken by Stop answers at once, even when a commit signalled
      // just before it: look once more. Once stopped, Take never waits, so
      // this either hands out that cell or ends the loop.
      taken = queue_->Take();
    }
    if (taken.outcome != CLogQueue::TakeOutcome::kCell) break;
    AddToBatch(taken);
    GatherWaiting();
    if (DrainExpired() || !WriteBatch()) DiscardBatch(discarded);
  }

  CloseDay();
  if (discarded > 0) {
    _host_util_Trace("%ld queued log items discarded at exit\r\n", discarded);
  }
}

}  // namespace db_utils
