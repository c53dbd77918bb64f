#include "log/log_queue.h"

#include <cstring>
#include <new>

#include "db_utils/host_services.h"

namespace db_utils {

CLogQueue::CLogQueue() : buffer_(new (std::nothrow) std::byte[kCapacity]) {}

CLogQueue::~CLogQueue() = default;

int32_t CLogQueue::LoadWord(int32_t offset) const {
  int32_t value;
  std::memcpy(&value, buffer_.get() + offset, sizeof value);
  return value;
}

void CLogQueue::StoreWord(int32_t offset, int32_t value) {
  std::memcpy(buffer_.get() + offset, &value, sizeof value);
}

std::byte* CLogQueue::Reserve() {
  // Only the producer writes reservedSize_, and producers are serialised by
  // the caller, so this test needs no mutex.
  if (reservedSize_.load(std::memory_order_relaxed) >= 0) {
    _host_util_Trace("return Fail!! nsize : %d, Buffer : %d\r\n", kCellSize, capacity_);
    return nullptr;
  }
  if (!buffer_) return nullptr;  // no storage: every item is dropped

  std::lock_guard<std::mutex> lock(mutex_);
  if (readPos_ - writePos_ >= kCellSize) {
    // Fits at writePos_: the empty state (readPos_ == capacity_, writePos_ == 0)
    // or a wrapped producer at least one cell behind the consumer.
  } else if (readPos_ >= writePos_) {
    return nullptr;  // full
  } else if (capacity_ - writePos_ >= kCellSize) {
    // Producer ahead of the consumer with room before the end.
  } else if (readPos_ >= kCellSize) {
    // Room only at the start: wrap below.
  } else {
    return nullptr;  // full
  }

  if (capacity_ - writePos_ < kCellSize) {
    StoreWord(writePos_, kWrapMarker);
    writePos_ = 0;
  }
  reservedSize_.store(kPayloadSize, std::memory_order_relaxed);
  return buffer_.get() + writePos_ + kHeaderSize;
}

int CLogQueue::Commit() {
  if (reservedSize_.load(std::memory_order_relaxed) < 0) return 0;

  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StoreWord(writePos_, kCellSize);
    StoreWord(writePos_ + 4, 0);
    StoreWord(writePos_ + 8, 0);
    writePos_ += kCellSize;
    if (writePos_ == capacity_) writePos_ = 0;
    // An empty queue reserves at offset 0, so that is where its first cell is.
    if (readPos_ == capacity_) readPos_ = 0;
    reservedSize_.store(kNone, std::memory_order_relaxed);
    wake = consumerWaiting_;
    consumerWaiting_ = false;
  }
  // Signalled after the unlock: a semaphore release may be a system call,
  // and producers must not queue behind it. The consumer cannot wait again
  // before this signal arrives, so the count still never exceeds 1.
  if (wake) dataReady_.Release();
  return 1;
}

bool CLogQueue::CellAvailable() const {
  return readPos_ < capacity_ &&
         (readPos_ != writePos_ || reservedSize_.load(std::memory_order_relaxed) < 0);
}

CLogQueue::TakeResult CLogQueue::Take() {
  // Only the consumer writes heldSize_, and there is exactly one consumer.
  if (heldSize_.load(std::memory_order_relaxed) >= 0) return {};

  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (CellAvailable()) return HoldCell();
    if (stopped_.load(std::memory_order_acquire)) {
      return {TakeOutcome::kStopped};
    }
    // A Commit or Stop between unlock() and acquire() is not lost: the
    // semaphore keeps the signal. The flag is cleared whenever the semaphore
    // is signalled, so its count never exceeds 1.
    consumerWaiting_ = true;
    lock.unlock();
    dataReady_.Acquire();
    // Woken by Stop, the consumer ends at once, even if a Commit signalled
    // first; the log writer looks once more after a stop result, and a Take
    // on a stopped queue never waits.
    if (stopped_.load(std::memory_order_acquire)) return {TakeOutcome::kStopped};
    lock.lock();
  }
}

CLogQueue::TakeResult CLogQueue::TryTake() {
  if (heldSize_.load(std::memory_order_relaxed) >= 0) return {};

  std::lock_guard<std::mutex> lock(mutex_);
  if (CellAvailable()) return HoldCell();
  if (stopped_.load(std::memory_order_acquire)) return {TakeOutcome::kStopped};
  return {TakeOutcome::kEmpty};
}

CLogQueue::TakeResult CLogQueue::HoldCell() {
  holdToken_.Acquire();  // free: no cell is held
  const int32_t size = LoadWord(readPos_);
  heldSize_.store(size, std::memory_order_relaxed);
  TakeResult result;
  result.outcome = TakeOutcome::kCell;
  result.payload = buffer_.get() + readPos_ + kHeaderSize;
  result.payloadLength = size - kHeaderSize;
  return result;
}

void CLogQueue::Release() {
  if (heldSize_.load(std::memory_order_relaxed) < 0) return;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    heldSize_.store(kNone, std::memory_order_relaxed);
    Advance();
  }
  // Outside the mutex for the same reason as in Commit; only this consumer
  // takes the token again, and only after Release has returned.
  holdToken_.Release();
}

void CLogQueue::Advance() {
  readPos_ += LoadWord(readPos_);
  if (readPos_ >= capacity_) {
    readPos_ = 0;
  } else if (readPos_ != writePos_ && LoadWord(readPos_) == kWrapMarker) {
    // The word at writePos_ is never read: it belongs to the producer.
    readPos_ = 0;
  }
  if (readPos_ == writePos_ && reservedSize_.load(std::memory_order_relaxed) < 0) {
    writePos_ = 0;
    readPos_ = capacity_;
  }
}

void CLogQueue::Stop() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true, std::memory_order_release);
    wake = consumerWaiting_;
    consumerWaiting_ = false;
  }
  if (wake) dataReady_.Release();
}

int32_t CLogQueue::writePos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writePos_;
}

int32_t CLogQueue::readPos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readPos_;
}

bool CLogQueue::consumerWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consumerWaiting_;
}

int32_t CLogQueue::wordAt(int32_t offset) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LoadWord(offset);
}

}  // namespace db_utils
