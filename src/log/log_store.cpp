#include "log/log_store.h"

#include <charconv>
#include <cstring>
#include <new>
#include <system_error>

#include "db_utils/host_services.h"
#include "frame/start_failure.h"
#include "frame/text_buffer.h"
#include "log/day_files.h"
#include "log/landed_rows.h"
#include "platform/leftover_temporaries.h"
#include "platform/path_status.h"

namespace db_utils {

CLogDb::CLogDb() = default;

// Destruction follows Stop on a started store; the slots close themselves.
CLogDb::~CLogDb() = default;

int CLogDb::Start() {
  CALTIME today{};
  _host_time_NowLocal(&today, 0);
  char path[kPathSize];
  if (!DayFilePath(today, path)) {
    return TraceStartFailure("log", "the path of today's day file does not fit %zu characters",
                             kPathSize - 1);
  }
  if (!platform::Exists(path)) {
    _host_util_MakeDirs(path);
    if (CreateDayFile(today) == 0) {
      char missing[kPathSize];  // neither the data nor the default directory has one
      return ComposeLogTemplatePath(_host_path_Default(), missing)
                 ? TraceMissingTemplate("log", missing)
                 : TraceStartFailure("log", "the day-file template's path does not fit");
    }
  }
  PurgeDayFiles(today);
  char logFolder[kPathSize];
  if (LogFolderPath(logFolder)) platform::RemoveLeftoverTemporaries(logFolder);

  batch_ = std::make_unique<LogBatch>();
  runTexts_ = std::make_unique<RunTexts>();
  queue_ = std::make_unique<CLogQueue>();
  try {
    thread_ = std::thread(&CLogDb::WriterMain, this);
  } catch (const std::system_error& e) {
    // Without a writer nothing would ever leave the ring: report the start
    // as failed rather than drop every item silently.
    queue_.reset();
    return TraceStartFailure("log", "cannot start the writer thread: %s", e.what());
  }
  startGate_.release();
  return 1;
}

void CLogDb::Stop() {
  if (!queue_) return;  // the start failed before there was a writer
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopRequested_ = true;
    drainDeadline_ = std::chrono::steady_clock::now() + kDrainLimit;
  }
  stopping_.store(true, std::memory_order_release);
  stopSignal_.notify_all();
  queue_->Stop();
  if (thread_.joinable()) thread_.join();
}

int CLogDb::Enqueue(const DB_LOG_ITEM& item) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::byte* cell = queue_ ? queue_->Reserve() : nullptr;
  if (cell != nullptr) {
    std::memcpy(cell, &item, sizeof item);
    queue_->Commit();
  } else {
    char now[kFragmentSize] = {};
    _host_time_NowText(now, 0, 0);
    now[sizeof now - 1] = '\0';
    _host_util_Trace("%s InsBuffer Full\r\n", now);
  }
  return 1;
}

namespace {

// The signed decimal text of the stamp (to_chars: no format to parse, and a
// 64-bit number always fits the fragment).
void StampText(const DB_LOG_ITEM& item, char (&time)[kFragmentSize]) {
  *std::to_chars(time, time + sizeof time - 1, item.logTime).ptr = '\0';
}

}  // namespace

bool CLogDb::ComposeInsert(int logType) {
  // The statement's text depends on the type alone: composed again only
  // when the type changes (a burst usually shares one).
  if (!insertStatementReady_ || insertStatementType_ != logType) {
    insertStatementReady_ =
        FormatText(insertStatement_, sizeof insertStatement_,
                   "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, %d, ?)", logType);
    if (!insertStatementReady_) return false;
    insertStatementType_ = logType;
  }
  return true;
}

int CLogDb::InsertItem(const DB_LOG_ITEM& item) {
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  if (!s.IsOpen()) return 0;
  char time[kFragmentSize];
  char note[kNoteSize];
  StampText(item, time);
  if (!ComposeInsert(item.logType)) return 0;
  CopyField(note, item.logNote, sizeof item.logNote);
  SQLLEN timeLength = 0;
  SQLLEN noteLength = 0;
  if (!SQL_SUCCEEDED(s.BindText(1, time, &timeLength)) ||
      !SQL_SUCCEEDED(s.BindText(2, note, &noteLength))) {
    return 0;
  }
  return s.Execute(insertStatement_) == SQL_SUCCESS ? 1 : 0;
}

SQLRETURN CLogDb::InsertItems(int first, int count) {
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  if (!s.IsOpen() || count <= 0 || !ComposeInsert(batch_->item(first).logType)) return SQL_ERROR;
  RunTexts& texts = *runTexts_;
  for (int i = 0; i < count; ++i) {
    const DB_LOG_ITEM& item = batch_->item(first + i);
    StampText(item, texts.time[i]);
    CopyField(texts.note[i], item.logNote, sizeof item.logNote);
    texts.status[i] = SQL_PARAM_UNUSED;
  }
  const auto rows = static_cast<SQLULEN>(count);
  if (!SQL_SUCCEEDED(s.BindTextArray(1, texts.time[0], kFragmentSize, texts.timeIndicators, rows)) ||
      !SQL_SUCCEEDED(s.BindTextArray(2, texts.note[0], kNoteSize, texts.noteIndicators, rows))) {
    return SQL_ERROR;
  }
  return s.ExecuteRows(insertStatement_, rows, texts.status);
}

int CLogDb::WriteForced(const DB_LOG_ITEM& item) {
  CALTIME today{};
  _host_time_NowLocal(&today, 0);
  char path[kPathSize];  // every attempt writes into the same day file
  if (!DayFilePath(today, path)) return 0;
  int64_t logNo = 0;
  ConnectionSlot::Diagnostic failure;
  const WriteOutcome outcome = WriteSettlingDoubt(
      [&] { return ForcedAttempt(path, item, logNo, failure); },
      [&] { return ForcedRowFound(path, item, logNo); },
      [&](Doubt doubt) { TraceDoubt(doubt, "forced log write", path, failure); });
  return outcome == WriteOutcome::kWritten ? 1 : 0;
}

WriteOutcome CLogDb::ForcedAttempt(const char* path, const DB_LOG_ITEM& item, int64_t& logNo,
                                   ConnectionSlot::Diagnostic& failure) {
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  if (OpenPath(kWriterSlot, path) == 0) return WriteOutcome::kNotWritten;
  if (Prepare(kWriterSlot) == 0 || !s.BeginTransactions()) {
    Close(kWriterSlot);
    return WriteOutcome::kNotWritten;
  }
  WriteOutcome outcome = WriteOutcome::kNotWritten;
  {
    ForcedWriteMark waiting;  // a writer lets this write in before its next batch
    // The row's number is read inside the transaction, where it is this
    // write's to keep.
    if (InsertItem(item) == 1 && ReadLastLogNo(s, logNo)) {
      const bool committed = s.Commit();
      if (!committed) failure = s.OfConnection();
      outcome = OutcomeOfCommit(committed, failure);
    }
    s.Rollback();  // what did not commit is undone before the mark goes
  }
  // The row is written only once the close confirms it is on disk.
  return CloseAttempt(s, outcome);
}

WriteOutcome CLogDb::ForcedRowFound(const char* path, const DB_LOG_ITEM& item, int64_t logNo) {
  BoundSlot<DB_LOG_ITEM>& s = slots_[kWriterSlot];
  if (OpenPath(kWriterSlot, path) == 0) return WriteOutcome::kUnknown;
  ClosedOnExit closed(s);
  if (Prepare(kWriterSlot) == 0) return WriteOutcome::kUnknown;
  const int found = CountLandedItems(s, logNo - 1, [&](int i) { return i == 0 ? &item : nullptr; });
  if (found < 0) return WriteOutcome::kUnknown;
  return found == 1 ? WriteOutcome::kWritten : WriteOutcome::kNotWritten;
}

void TraceInsertFailure(const char* path, const ConnectionSlot::Diagnostic& why) {
  if (why.message[0] != '\0') {
    _host_util_Trace("DBInsert Fail... %s: %s\r\n", path, why.message);
  } else {
    _host_util_Trace("DBInsert Fail... %s\r\n", path);
  }
}

int CLogDb::Open(int slot, const CALTIME& date) {
  char path[kPathSize];
  if (!DayFilePath(date, path)) return 0;
  return OpenPath(slot, path);
}

int CLogDb::OpenPath(int slot, const char* path) { return slots_[slot].Open(path); }

int CLogDb::Prepare(int slot) { return slots_[slot].Prepare(); }

int CLogDb::Close(int slot) { return slots_[slot].Close(); }

}  // namespace db_utils
