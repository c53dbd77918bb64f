// Condensing a flood of trace lines: lines of one kind (one format of
// _host_util_Trace, whatever its arguments) are written at most
// kLinesPerSecond times in a second; the others of that second are counted,
// and the count goes out as one line, the last of them followed by
// " ... repeated N times". So a ring that drops millions of items in an
// overload leaves a few lines a second, not one per item, on the disk that
// the records live on.
//
// The count of a second goes out with the first line of any kind after that
// second, or at Drain (when the process ends). Every line that comes is
// either written or counted: the lines written plus the counts are the
// lines traced.
//
// Thread-safety: none; the sink calls it under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace db_host {

class TraceRepeats {
 public:
  static constexpr unsigned kLinesPerSecond = 3;
  static constexpr size_t kKinds = 32;  // kinds followed at once; the longest idle one gives way

  // Decides about a line of the kind (the format's text) at nowNs, a
  // monotonic clock in nanoseconds. Appends to out, in order, what is to be
  // written now: counts of past seconds, then the line itself unless it is
  // counted. Each entry is one line ending in '\n'.
  void Offer(const char* kind, const char* line, size_t len, int64_t nowNs,
             std::vector<std::string>& out);

  // Appends the counts not written yet, whatever their second.
  void Drain(std::vector<std::string>& out);

 private:
  struct Kind {
    std::string format;
    int64_t windowStart = 0;
    int64_t lastSeen = 0;
    unsigned written = 0;
    uint64_t repeated = 0;
    std::string last;  // the last line counted, with its '\n'
  };

  static void Flush(Kind& kind, std::vector<std::string>& out);

  std::vector<Kind> kinds_;
};

}  // namespace db_host
