// A progress bar on one stderr line, "label [#######-------]  47%  item",
// for a long command whose total amount of work is known beforehand. Draws
// nothing when stderr is no terminal; redraws at most ten times a second.
//
// Thread-safety: one thread (the command's) drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace dbutil {

class ProgressBar {
 public:
  ProgressBar(std::string label, uint64_t total);
  ~ProgressBar();  // clears the line
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` of the total is finished; `item` names what is being worked on.
  void Show(uint64_t done, const std::string& item);

 private:
  std::string label_;
  uint64_t total_;
  bool drawing_;
  std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace dbutil
