// A process-wide store pointer: null while its store does not exist.
//
// Thread-safety: Get() may be called from any thread without a lock (the
// exports test the pointer first). Ensure() and Release() run only inside
// _db_utils_Init and _db_utils_Exit, which overlap no other call.
#pragma once

#include <atomic>
#include <new>

namespace db_utils {

// Store must offer int Start() and void Stop(); Stop() is called after a
// failed Start() and before the store is destroyed.
template <class Store>
class StorePointer {
 public:
  Store* Get() const { return ptr_.load(std::memory_order_acquire); }

  // Creates and starts the store when absent. The pointer is set before the
  // start runs, because a start reaches its store through it. On failure the
  // store is stopped, destroyed and the pointer is null again.
  bool Ensure() {
    if (Get() != nullptr) return true;
    Store* store = new (std::nothrow) Store();
    if (store == nullptr) return false;
    ptr_.store(store, std::memory_order_release);
    bool started = false;
    try {
      started = store->Start() != 0;
    } catch (...) {
      started = false;
    }
    if (started) return true;
    ptr_.store(nullptr, std::memory_order_release);
    store->Stop();
    delete store;
    return false;
  }

  // Stops and destroys the store if it exists.
  void Release() {
    Store* store = ptr_.exchange(nullptr, std::memory_order_acq_rel);
    if (store == nullptr) return;
    store->Stop();
    delete store;
  }

 private:
  std::atomic<Store*> ptr_{nullptr};
};

}  // namespace db_utils
