/*
 * Gives each kind its own one-second window, opened by a line of that kind rather than aligned to
 * the clock. Offer settles overdue counts of all kinds before it judges the new line; Flush turns
 * a count into text and zeroes it, so no repeat is reported twice.
 */
#include "trace_repeats.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace db_host {
namespace {

constexpr int64_t kSecondNs = 1000 * 1000 * 1000;

}  // namespace

void TraceRepeats::Flush(Kind& kind, std::vector<std::string>& out) {
  if (kind.repeated == 0) return;
  std::string summary = kind.last;
  if (!summary.empty() && summary.back() == '\n') summary.pop_back();
  char count[64];
  std::snprintf(count, sizeof count, " ... repeated %" PRIu64 " time%s\n", kind.repeated,
                kind.repeated == 1 ? "" : "s");
  summary += count;
  out.push_back(std::move(summary));
  kind.repeated = 0;
}

void TraceRepeats::Offer(const char* kind, const char* line, size_t len, int64_t nowNs,
                         std::vector<std::string>& out) {
  // Counts whose second is over go out first, before any newer line.
  for (Kind& k : kinds_) {
    if (k.repeated > 0 && nowNs - k.windowStart >= kSecondNs) Flush(k, out);
  }
  auto found = std::find_if(kinds_.begin(), kinds_.end(),
                            [&](const Kind& k) { return k.format == kind; });
  if (found == kinds_.end()) {
    if (kinds_.size() >= kKinds) {
      auto idle = std::min_element(kinds_.begin(), kinds_.end(), [](const Kind& a, const Kind& b) {
        return a.lastSeen < b.lastSeen;
      });
      // The evicted kind's count goes out first, even mid-second, or those lines would vanish
      // unreported.
      Flush(*idle, out);
      kinds_.erase(idle);
    }
    kinds_.push_back(Kind{kind, nowNs, nowNs, 0, 0, {}});
    // Looked up afresh because push_back may have moved the elements.
    found = kinds_.end() - 1;
  }
  Kind& k = *found;
  k.lastSeen = nowNs;
  if (nowNs - k.windowStart >= kSecondNs) {
    Flush(k, out);
    k.windowStart = nowNs;
    k.written = 0;
  }
  // Ten lines within one window: three are written, seven counted, and the tenth's text later
  // carries "repeated 7 times".
  if (k.written < kLinesPerSecond) {
    ++k.written;
    out.emplace_back(line, len);
  } else {
    ++k.repeated;
    k.last.assign(line, len);
  }
}

void TraceRepeats::Drain(std::vector<std::string>& out) {
  for (Kind& k : kinds_) Flush(k, out);
}

}  // namespace db_host
