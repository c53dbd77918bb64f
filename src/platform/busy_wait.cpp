#include "platform/busy_wait.h"

#include <algorithm>
#include <thread>

namespace db_utils::platform {
namespace {

// Short naps while a commit of a few milliseconds is likely to end any
// moment, then a millisecond at a time.
constexpr int kShortNaps = 50;
constexpr std::chrono::microseconds kShortNap{100};
constexpr std::chrono::microseconds kLongNap{1000};

}  // namespace

void BusyWait::Begin() {
  since_ = Clock::now();
  naps_ = 0;
}

bool BusyWait::Nap() {
  const auto waited = Clock::now() - since_;
  if (waited >= timeout_) return false;
  const Clock::duration nap = naps_ < kShortNaps ? kShortNap : kLongNap;
  ++naps_;
  std::this_thread::sleep_for(std::min<Clock::duration>(nap, timeout_ - waited));
  return true;
}

int WaitWhileBusy(void* busyWait, int attempts) {
  auto* wait = static_cast<BusyWait*>(busyWait);
  if (attempts == 0) wait->Begin();
  return wait->Nap() ? 1 : 0;
}

}  // namespace db_utils::platform
