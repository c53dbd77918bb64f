// A counting semaphore of the system (POSIX sem_t), for hand-offs between
// threads of one process.
//
// Why not std::binary_semaphore: the standard library's one makes a system
// call on every release that finds the count at 0, waiter or not, while the
// system's only wakes when a thread waits. The log queue releases a
// semaphore for every item it hands out, so that call would be paid per
// item.
//
// Thread-safety: Acquire and Release may be called from any threads.
#pragma once

#include <semaphore.h>

namespace db_utils::platform {

class Semaphore {
 public:
  explicit Semaphore(unsigned initial);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until the count is above 0, then takes one (signals do not
  // interrupt the wait).
  void Acquire();
  void Release();

 private:
  sem_t sem_;
};

}  // namespace db_utils::platform
