/*
 * Redraws a single stderr line in place as work advances. The constructor decides once whether
 * stderr is a terminal; if not, Show and the destructor write nothing.
 */
#include "output/progress_bar.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "output/terminal.h"

namespace dbutil {
namespace {

constexpr int kBarWidth = 30;
constexpr size_t kLongestItem = 40;
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

// A total of 0 is raised to 1, so that Show never divides by zero.
ProgressBar::ProgressBar(std::string label, uint64_t total)
    : label_(std::move(label)), total_(std::max<uint64_t>(total, 1)), drawing_(IsTerminal(stderr)) {}

ProgressBar::~ProgressBar() {
  if (!drawing_) return;
  fmt::print(stderr, "\r\033[K");
  std::fflush(stderr);
}

void ProgressBar::Show(uint64_t done, const std::string& item) {
  if (!drawing_) return;
  const auto now = std::chrono::steady_clock::now();
  // A finished total is drawn even within the 100 ms, so the bar can reach 100%.
  if (done < total_ && now - lastDrawn_ < kRedrawEvery) return;
  lastDrawn_ = now;
  const double fraction = static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
  // Rounds down: 47 of 100 gives 0.47 * 30 = 14.1, so 14 marks and 16 dashes.
  const int filled = static_cast<int>(fraction * kBarWidth);
  // The item's tail is the part that tells files apart.
  const std::string shown =
      item.size() > kLongestItem ? "..." + item.substr(item.size() - kLongestItem + 3) : item;
  fmt::print(stderr, "\r\033[K{} [{}{}] {:3.0f}%  {}", label_, std::string(filled, '#'),
             std::string(kBarWidth - filled, '-'), fraction * 100, shown);
  std::fflush(stderr);
}

}  // namespace dbutil
