// CLogDb, the log store: turns the host's log calls into rows of the day
// files. The entry points copy one item into the ring under the store's
// critical section and return at once; the writer thread takes the items out
// of the ring and inserts each into Log_Table of the day file of the item's
// own local date, keeping slot 0 connected while the date stays the same.
//
// Slots: 0 belongs to the writer (and to a temporary store's forced write or
// migration target), 1 to searches (and the migration's source).
//
// Transactions: the writer inserts each item with one statement, as it
// comes, but commits them in groups: it takes every item already waiting in
// the ring, up to LogBatch::kBound (1,000), and commits when no further item
// is waiting, at that bound, before it moves to another day file, and before
// Stop returns. A lone item is committed at once, alone; nothing waits for
// company and no timer delays a commit. Under load, rows therefore appear in
// bursts, never out of order. Details in log_writer.cpp.
//
// The writer never gives up and loses nothing it can keep: when a day file
// cannot be created, opened or prepared, or a transaction fails (disk full,
// I/O error, busy past the timeout), it keeps the batch in hand, traces one
// line for the episode and retries with a growing pause (up to 1 s) while
// answering Stop at once; the batch is then written exactly once. Items
// behind it wait in the ring and, once it is full, are dropped as for any
// full ring. Only a value the database refuses costs its item ("DBInsert
// Fail..."). A commit that fails after the engine may have written it (an
// I/O error syncing the write-ahead log) may still land: the writer looks
// for the run's rows in the day file before it writes them again, and
// writes only those that are not there. At Stop it writes what is still
// queued or held, for at most 5 s.
//
// Forced writes (WriteForced, on a temporary store) go first: before each
// batch the writer lets marked forced writes of any process in (see
// forced_write_gate.h).
//
// Thread-safety: Enqueue may be called from any number of threads. Start and
// Stop run on the thread that calls _db_utils_Init / _db_utils_Exit and must
// not overlap Enqueue. The writer thread is the only user of slot 0 of the
// process-wide store; slot 1 is used under searchLock(). A temporary store
// (never started) serves one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include "db_utils/db_utils.h"
#include "frame/connection_slot.h"
#include "frame/text_buffer.h"
#include "frame/write_outcome.h"
#include "log/forced_write_gate.h"
#include "log/item_date.h"
#include "log/log_batch.h"
#include "log/log_queue.h"
#include "platform/database_file.h"
#include "platform/path_status.h"

namespace db_utils {

class CLogDb {
 public:
  static constexpr int kWriterSlot = 0;
  static constexpr int kSearchSlot = 1;
  // How long Stop lets the writer drain what is still queued.
  static constexpr std::chrono::milliseconds kDrainLimit{5000};
  // The pauses between two attempts to write a held batch (an unavailable
  // day file, a failed transaction): the first, doubled each time up to the
  // longest.
  static constexpr std::chrono::milliseconds kFirstRetryPause{10};
  static constexpr std::chrono::milliseconds kMaxRetryPause{1000};

  CLogDb();
  ~CLogDb();
  CLogDb(const CLogDb&) = delete;
  CLogDb& operator=(const CLogDb&) = delete;

  // Makes sure today's day file exists, purges old day files, creates the
  // queue and starts the writer. 0 when today's file is missing and cannot
  // be created (or the writer cannot be started).
  int Start();
  // Stops the queue and waits until the writer has written what was queued
  // (bounded by kDrainLimit) and ended.
  void Stop();

  // Queues a copy of the item; a full ring drops it with a trace line.
  // Always 1.
  int Enqueue(const DB_LOG_ITEM& item);

  // Inserts logTime, logType and logNote into Log_Table through slot 0,
  // which must be prepared. 1 when the row was inserted.
  int InsertItem(const DB_LOG_ITEM& item);

  // Inserts the batch's items [first, first + count), all of one logType and
  // none refused, through slot 0 as one parameter array; rowStatus(i) is
  // then the outcome of item first + i (SQL_PARAM_SUCCESS, _ERROR, _UNUSED).
  SQLRETURN InsertItems(int first, int count);
  SQLUSMALLINT rowStatus(int i) const { return runTexts_->status[i]; }

  // Synchronous write into today's day file on slot 0 (temporary stores),
  // committed when it returns 1 and the close confirmed it
  // (ConnectionSlot::Close). The day file is not created here. The insert
  // and its commit run under a ForcedWriteMark, so a writer lets them in
  // first. A commit that fails with an unknown outcome is settled
  // (frame/write_outcome.h): 1 when the row is found in the day file.
  int WriteForced(const DB_LOG_ITEM& item);

  // Connection slots (see ConnectionSlot): Open on the day file of a date or
  // on an explicit database path.
  int Open(int slot, const CALTIME& date);
  int OpenPath(int slot, const char* path);
  int Prepare(int slot);
  int Close(int slot);
  BoundSlot<DB_LOG_ITEM>& slot(int slot) { return slots_[slot]; }

  // Serialises searches on slot 1.
  std::mutex& searchLock() { return searchLock_; }

 private:
  enum class RunOutcome {
    kWritten,      // committed (refused items traced and skipped)
    kUnavailable,  // the day file could not be created, opened or prepared
    kFailed,       // the transaction failed and was rolled back
    kInDoubt,      // the commit failed after it may have been written
  };

  // A run whose commit failed with an unknown outcome: where its rows are
  // if it landed (after lastLogNoBefore, in the file of that identity).
  // Settled before the run is written again (landed_rows.h).
  struct CommitInDoubt {
    bool pending = false;
    int64_t lastLogNoBefore = 0;
    platform::FileIdentity file;
  };

  // One attempt of a forced write into the day file at path, and the look
  // whether it landed; logNo is the number the row took.
  WriteOutcome ForcedAttempt(const char* path, const DB_LOG_ITEM& item, int64_t& logNo,
                             ConnectionSlot::Diagnostic& failure);
  WriteOutcome ForcedRowFound(const char* path, const DB_LOG_ITEM& item, int64_t logNo);

  void WriterMain();
  // Copies a taken cell's item into the batch and releases the cell.
  void AddToBatch(const CLogQueue::TakeResult& taken);
  // Adds every item already waiting in the ring, up to the batch's bound.
  void GatherWaiting();
  // Writes the batch run by run, holding and retrying what fails; false
  // when Stop's drain limit ran out first (the rest stays unwritten).
  bool WriteBatch();
  // One run of the batch (from its next item up to end, all of one date) in
  // one transaction; on kFailed and kInDoubt, failure says why.
  RunOutcome WriteRun(int end, ConnectionSlot::Diagnostic& failure);
  // After a commit in doubt, on the newly opened day file: finds the items
  // of the run (from the batch's next item up to end) that are already
  // there; landedEnd (the batch's next item on entry) moves past them. False
  // (failure says why) when the rows cannot be read; the doubt then stays.
  bool SettleCommitInDoubt(int end, int& landedEnd, ConnectionSlot::Diagnostic& failure);
  // Drops what is left of the batch at Stop's drain limit, counting it.
  void DiscardBatch(long& discarded);
  // Makes slot 0 ready, in manual-commit mode, for items of the given local
  // date, creating the day file when it is missing. False while the file is
  // unavailable.
  bool OpenDayForItem(const CALTIME& date, bool dateChanged);
  // Whether the open day file's path still names the file slot 0 has open.
  bool DayFileInPlace() const;
  void CloseDay();
  // Waits before the next attempt; false once the pause was cut short by
  // Stop's drain limit running out.
  bool PauseBeforeRetry(std::chrono::milliseconds pause);
  bool DrainExpired() const;
  bool DrainExpiredLocked() const;  // stopMutex_ held

  std::recursive_mutex lock_;  // serialises the producers
  std::unique_ptr<CLogQueue> queue_;
  BoundSlot<DB_LOG_ITEM> slots_[2];
  std::binary_semaphore startGate_{0};
  std::thread thread_;
  std::mutex searchLock_;

  // Stop's request to the writer, and the pause the writer waits in.
  mutable std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopRequested_ = false;  // guarded by stopMutex_
  std::atomic<bool> stopping_{false};  // stopRequested_, readable without the lock
  std::chrono::steady_clock::time_point drainDeadline_;  // guarded by stopMutex_

  // The insert statement's text for a logType, in insertStatement_.
  bool ComposeInsert(int logType);

  // InsertItem's statement text for insertStatementType_ (slot 0's user).
  char insertStatement_[kStatementSize] = {};
  int insertStatementType_ = 0;
  bool insertStatementReady_ = false;

  // Writer state (writer thread only).
  std::unique_ptr<LogBatch> batch_;  // created by Start
  // The texts of one run's inserts, bound as parameter arrays; allocated
  // once with the batch (about 200 KB).
  struct RunTexts {
    char time[LogBatch::kBound][kFragmentSize];
    char note[LogBatch::kBound][kNoteSize];
    SQLLEN timeIndicators[LogBatch::kBound];
    SQLLEN noteIndicators[LogBatch::kBound];
    SQLUSMALLINT status[LogBatch::kBound];
  };
  std::unique_ptr<RunTexts> runTexts_;
  ItemDates itemDates_;
  ForcedWriteWatch forcedWrites_;
  CALTIME openDate_{};
  bool dayOpen_ = false;
  char openPath_[kPathSize] = {};
  platform::FileIdentity openIdentity_;  // of openPath_ when slot 0 connected
  platform::SideFiles openSideFiles_;    // beside it once slot 0 was prepared
  CommitInDoubt commitInDoubt_;
};

// Traces "DBInsert Fail..." for an insert into the day file at path that
// the database refused, with the driver's message when there is one.
void TraceInsertFailure(const char* path, const ConnectionSlot::Diagnostic& why);

// The process-wide log store, or null.
CLogDb* LogStore();

}  // namespace db_utils
