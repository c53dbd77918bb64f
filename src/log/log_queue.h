// CLogQueue: the fixed byte ring that carries log items from the log entry
// points to the log writer thread.
//
// The ring is one heap block of kCapacity bytes cut into equal 164-byte cells:
//
//   bytes 0-3    cell size (always kCellSize)
//   bytes 4-11   two header words, written 0 by Commit
//   bytes 12-163 payload: one DB_LOG_ITEM, copied in by the producer
//
// A producer calls Reserve, copies one DB_LOG_ITEM to the returned address
// and calls Commit. The consumer loops: Take, use the payload, Release. A
// producer never waits: when the ring is full, Reserve returns nothing and
// the caller drops the item. The consumer waits while the ring is empty until
// a Commit or Stop wakes it; TryTake is Take without the wait, for gathering
// what is already queued. The queue never looks inside the payload.
//
// Positions are signed 32-bit byte offsets. Cells always start at multiples
// of kCellSize because positions only ever restart at 0; when fewer than
// kCellSize bytes remain at the write position, the wrap marker -1 is stored
// there (offset kWrapMarkerOffset in practice) and the next cell starts at 0.
// So at most kMaxCells cells are ever queued and the last 156 bytes never
// hold one.
//
// Invariants (all under the mutex):
//  - Empty: readPos == capacity and writePos == 0. The queue is in this state
//    after construction and returns to it whenever the consumer catches up
//    with no reservation outstanding; draining always restarts at offset 0.
//  - Otherwise readPos < capacity; the committed cells run from readPos up to
//    writePos, jumping back to 0 at the wrap marker.
//  - readPos == writePos outside the empty state: with no reservation
//    outstanding the ring is full; with one outstanding at writePos the
//    consumer has caught up and no committed cell exists.
//  - At most one reservation is outstanding and at most one cell is held.
//  - writePos never passes readPos, and readPos does not move while a cell
//    is held: so the payload bytes of a reserved or held cell are touched by
//    its producer or consumer alone, outside the mutex.
//
// Payload alignment: a payload address is only 4-byte aligned (cells are 164
// bytes, the payload starts 12 bytes in), while DB_LOG_ITEM holds 64-bit
// members. Copy items in and out with memcpy; never dereference a payload
// address as a DB_LOG_ITEM*.
//
// Without storage (the ring could not be allocated) the queue stays empty:
// Reserve returns nothing, so every item is dropped, and Take waits until
// Stop and then answers with the stop result. Nothing is reported.
//
// Thread-safety: one producer at a time -- the caller serialises Reserve,
// the payload copy and Commit (the log store does all three inside its
// critical section); exactly one consumer thread calls Take and Release;
// Stop may be called from any thread. The checks of reservedSize at the start
// of Reserve/Commit and of heldSize at the start of Take/Release are made
// without the mutex and rely on exactly that: a second concurrent consumer
// is not supported (it could wait on holdToken while holding the mutex).
// Destruction wakes nobody: the consumer must have ended before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "db_utils/db_utils.h"
#include "platform/semaphore.h"

namespace db_utils {

class CLogQueue {
 public:
  static constexpr int32_t kCapacity = 0x240000;  // 2,359,296 bytes
  static constexpr int32_t kHeaderSize = 12;      // size word + two header words
  static constexpr int32_t kPayloadSize = 152;    // one DB_LOG_ITEM
  static constexpr int32_t kCellSize = kHeaderSize + kPayloadSize;  // 164
  static constexpr int32_t kWrapMarker = -1;
  static constexpr int32_t kMaxCells = kCapacity / kCellSize;  // 14,385
  // Where a wrap marker is written: the first offset with no room for a cell.
  static constexpr int32_t kWrapMarkerOffset = kMaxCells * kCellSize;  // 2,359,140
  // Held in reservedSize / heldSize while nothing is reserved / held.
  static constexpr int32_t kNone = -1;

  static_assert(sizeof(DB_LOG_ITEM) == kPayloadSize,
                "a cell's payload is exactly one DB_LOG_ITEM");
  static_assert(kCellSize == 164 && kMaxCells == 14385 &&
                    kWrapMarkerOffset == 2359140,
                "ring geometry");
  static_assert(kCellSize % 4 == 0 && kWrapMarkerOffset % 4 == 0,
                "cells and the wrap marker are 32-bit aligned words");

  enum class TakeOutcome {
    kCell,     // payload points at the oldest committed cell's payload
    kStopped,  // no committed cell and the queue is stopped: the consumer ends
    kRefused,  // a cell is already held; nothing changed
    kEmpty,    // TryTake only: no committed cell right now
  };

  struct TakeResult {
    TakeOutcome outcome = TakeOutcome::kRefused;
    std::byte* payload = nullptr;  // kCell only; valid until Release
    int32_t payloadLength = 0;     // cell size less the header: 152
  };

  // An empty queue with its ring allocated (see "Without storage" above).
  CLogQueue();
  ~CLogQueue();

  CLogQueue(const CLogQueue&) = delete;
  CLogQueue& operator=(const CLogQueue&) = delete;

  // The address of a reserved cell's kPayloadSize-byte payload area, or
  // nullptr when the ring is full, has no storage, or a reservation is still
  // outstanding (that last case also writes a trace line).
  std::byte* Reserve();

  // Publishes the outstanding reservation: 1, or 0 when none was outstanding.
  int Commit();

  // The oldest committed cell, waiting while there is none; the stop result
  // once stopped with no committed cell left; the refusal while a cell is held.
  TakeResult Take();

  // As Take, but never waits: kEmpty when no committed cell is there (and
  // the queue is not stopped).
  TakeResult TryTake();

  // Frees the held cell (no effect when none is held).
  void Release();

  // Wakes a waiting consumer; from now on Take ends with the stop result as
  // soon as it finds no committed cell. Stays set until destruction.
  void Stop();

  // --- Inspection helpers for tests (read-only; take the mutex) ---
  int32_t capacity() const { return capacity_; }
  int32_t writePos() const;
  int32_t readPos() const;
  int32_t reservedSize() const { return reservedSize_.load(std::memory_order_relaxed); }
  int32_t heldSize() const { return heldSize_.load(std::memory_order_relaxed); }
  bool hasStorage() const { return buffer_ != nullptr; }
  // True while the consumer waits in Take for a Commit or Stop.
  bool consumerWaiting() const;
  // Start of the ring storage (nullptr without storage).
  const std::byte* ringData() const { return buffer_.get(); }
  // The 32-bit word at a byte offset (a multiple of 4 below capacity).
  int32_t wordAt(int32_t offset) const;

 private:
  int32_t LoadWord(int32_t offset) const;
  void StoreWord(int32_t offset, int32_t value);
  // Under the mutex: is there a committed cell at readPos_?
  bool CellAvailable() const;
  // Under the mutex, with a committed cell at readPos_: holds it.
  TakeResult HoldCell();
  // Under the mutex, from Release: moves readPos_ past the released cell.
  void Advance();

  const int32_t capacity_ = kCapacity;
  const std::unique_ptr<std::byte[]> buffer_;
  // Read without the mutex by the (serialised) producer; written under it.
  std::atomic<int32_t> reservedSize_{kNone};
  // Read without the mutex by the (single) consumer; written under it.
  std::atomic<int32_t> heldSize_{kNone};
  int32_t writePos_ = 0;          // guarded by mutex_
  int32_t readPos_ = kCapacity;   // guarded by mutex_
  mutable std::mutex mutex_;
  // Both stay at 0 or 1 by the protocol (maximum count 1).
  platform::Semaphore holdToken_{1};
  platform::Semaphore dataReady_{0};
  bool consumerWaiting_ = false;  // guarded by mutex_
  // Written under the mutex; read once without it right after dataReady_.
  std::atomic<bool> stopped_{false};
};

}  // namespace db_utils
