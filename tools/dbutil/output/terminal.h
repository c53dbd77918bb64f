// Terminal detection and colour. Colour is used only when the stream is a
// terminal and NO_COLOR is not set (https://no-color.org).
//
// Thread-safety: UseColour and Styled may be called from any thread; a
// Spinner draws from its own thread and must be stopped by its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace dbutil {

bool IsTerminal(std::FILE* stream);
bool UseColour(std::FILE* stream);

// stdout now feeds a pager on the operator's terminal: it counts as a
// terminal for colour and width.
void MarkStdoutPaged();

// The width of the operator's terminal in columns: stdout's, else stderr's,
// else $COLUMNS, else 80.
int TerminalColumns();

enum class Style { kBold, kDim, kRed, kYellow, kGreen };

// The text wrapped in the escape sequences of the style, or as it is.
std::string Styled(const std::string& text, Style style, bool colour);

// "<label> / 3.2 s" redrawn on one stderr line while a long call runs; draws
// nothing when stderr is not a terminal.
class Spinner {
 public:
  explicit Spinner(std::string label);
  ~Spinner();  // stops and clears the line
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  std::string label_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace dbutil
