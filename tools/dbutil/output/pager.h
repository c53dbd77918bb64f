// Long output through the operator's pager, as git and systemctl do: only
// when stdout is a terminal and --no-pager was not given, with $PAGER (run
// by /bin/sh) or else "less -FRX", which quits at once when the text fits
// on one screen and passes colours through. An empty $PAGER or "cat" means
// no pager.
//
// While the pager runs, stdout is the pipe to it; destroying the Pager
// closes the pipe and waits until the operator has left the pager.
//
// Thread-safety: one Pager at a time, on the main thread.
#pragma once

#include <sys/types.h>

namespace dbutil {

class Pager {
 public:
  explicit Pager(bool wanted);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  bool active() const { return child_ > 0; }

 private:
  pid_t child_ = -1;
  int savedStdout_ = -1;
};

}  // namespace dbutil
