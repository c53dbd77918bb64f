#include "output/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

namespace dbutil {

namespace {

bool g_stdoutPaged = false;

}  // namespace

bool IsTerminal(std::FILE* stream) {
  if (stream == stdout && g_stdoutPaged) return true;
  return isatty(fileno(stream)) == 1;
}

void MarkStdoutPaged() { g_stdoutPaged = true; }

int TerminalColumns() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  const char* columns = std::getenv("COLUMNS");
  if (columns != nullptr) {
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

bool UseColour(std::FILE* stream) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return IsTerminal(stream);
}

std::string Styled(const std::string& text, Style style, bool colour) {
  if (!colour) return text;
  const char* code = "";
  switch (style) {
    case Style::kBold: code = "1"; break;
    case Style::kDim: code = "2"; break;
    case Style::kRed: code = "31"; break;
    case Style::kYellow: code = "33"; break;
    case Style::kGreen: code = "32"; break;
  }
  return fmt::format("\033[{}m{}\033[0m", code, text);
}

Spinner::Spinner(std::string label) : label_(std::move(label)) {
  if (!IsTerminal(stderr)) return;
  thread_ = std::thread([this] {
    static const char kFrames[] = {'|', '/', '-', '\\'};
    const auto start = std::chrono::steady_clock::now();
    for (unsigned frame = 0; !stop_.load(); ++frame) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      fmt::print(stderr, "\r{} {} {:.1f} s ", label_, kFrames[frame % 4], elapsed.count());
      std::fflush(stderr);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fmt::print(stderr, "\r\033[K");
    std::fflush(stderr);
  });
}

Spinner::~Spinner() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

}  // namespace dbutil
