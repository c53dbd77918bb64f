// The C boundary: nothing thrown inside the library leaves an export.
#pragma once

#include <utility>

namespace db_utils {

// Runs body and returns its result, or fallback when it throws.
template <class R, class Body>
R Guarded(R fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

template <class Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace db_utils
