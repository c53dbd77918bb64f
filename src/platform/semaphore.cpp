#include "platform/semaphore.h"

#include <cerrno>

namespace db_utils::platform {

// sem_init fails only for a count above SEM_VALUE_MAX or for process-shared
// semaphores where they are not supported; neither is asked for here.
Semaphore::Semaphore(unsigned initial) { sem_init(&sem_, 0, initial); }

Semaphore::~Semaphore() { sem_destroy(&sem_); }

void Semaphore::Acquire() {
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

void Semaphore::Release() { sem_post(&sem_); }

}  // namespace db_utils::platform
