/*
 * Reads a password as one line, from stdin or from the controlling terminal. On the terminal an
 * EchoOff object spans both prompt and answer, so settings it changed are put back on each way
 * out, exceptions included. Both sources share ReadLine, which sets the length limit.
 */
#include "output/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/tool_error.h"

namespace dbutil {
namespace {

// One line from fd into out (at most 63 bytes, then NUL). Returns false at
// end of input before any byte, throws when the line is too long.
bool ReadLine(int fd, SecretText& out) {
  char* buffer = out.data();
  size_t length = 0;
  bool any = false;
  for (;;) {
    char c = 0;
    // One byte per read: a larger one could swallow input after the line break, which the next
    // reader of fd would then miss.
    const ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    // 63 bytes and the NUL fill the 64-byte buffer; what was read so far is wiped before the
    // throw.
    if (length == 63) {
      Wipe(buffer, 64);
      throw ToolError("the password is longer than 63 bytes; choose a shorter one");
    }
    buffer[length++] = c;
  }
  // A line ending in \r\n gives the same password as one ending in \n.
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  return any;
}

// Echo off on the terminal for the life of the object.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
      // The Enter key's line break still shows, so later output starts on a new line.
      quiet.c_lflag |= ECHONL;
      // Stays false when either call fails, so the destructor restores only what was changed.
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

SecretText PromptOnTerminal(int tty, const char* prompt) {
  SecretText secret;
  // Comes before the prompt, so that an answer typed at once is already hidden.
  EchoOff quiet(tty);
  if (write(tty, prompt, std::strlen(prompt)) < 0) {
    throw ToolError("cannot write the password prompt to the terminal");
  }
  if (!ReadLine(tty, secret)) throw ToolError("no password was typed");
  return secret;
}

}  // namespace

SecretText ReadPassword(bool fromStdin, const char* prompt, bool confirm) {
  if (fromStdin) {
    SecretText secret;
    if (!ReadLine(STDIN_FILENO, secret)) {
      throw ToolError("no password on stdin; pipe one line, e.g. printf '%s\\n' \"$PW\" | dbutil ...");
    }
    return secret;
  }
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    throw ToolError("no terminal to read the password from; use --password-stdin");
  }
  // Closes the terminal on return and on a throw, after the EchoOff objects inside
  // PromptOnTerminal have finished with it.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{tty};
  SecretText first = PromptOnTerminal(tty, prompt);
  if (confirm) {
    SecretText second = PromptOnTerminal(tty, "Repeat the password: ");
    if (!(first == second)) throw ToolError("the two passwords differ; nothing was changed");
  }
  return first;
}

}  // namespace dbutil
