#include "output/pager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/terminal.h"

namespace dbutil {

Pager::Pager(bool wanted) {
  if (!wanted || !IsTerminal(stdout)) return;
  const char* setting = std::getenv("PAGER");
  const std::string command = setting != nullptr ? setting : "less -FRX";
  if (command.empty() || command == "cat") return;
  int fds[2];
  if (::pipe(fds) != 0) return;  // no pager: the text goes to the terminal
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (child == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(fds[0]);
  savedStdout_ = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  child_ = child;
  MarkStdoutPaged();
}

Pager::~Pager() {
  if (child_ <= 0) return;
  std::fflush(stdout);
  // Putting the terminal back on stdout closes the pipe's last writer: the
  // pager reads its end and stays until the operator leaves it.
  ::dup2(savedStdout_, STDOUT_FILENO);
  ::close(savedStdout_);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace dbutil
