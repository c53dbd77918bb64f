/*
 * Runs the file system server as a child process and drives it over a socket pair, one text line
 * per request and one per answer. Mount starts the child and keeps its state only after a
 * "mounted" answer; the other calls return a default value while nothing is mounted. Each request
 * goes through Ask under the mutex, so answers cannot be mixed up between threads. A server that
 * stays silent is killed and its mount detached, which keeps a test from hanging on it.
 */
#include "power_loss_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#ifndef POWERCUT_SERVER_PATH
#error "POWERCUT_SERVER_PATH must name the powercut_fs_server program"
#endif

namespace powercut {
namespace {

constexpr long kFuseSuperMagic = 0x65735546;
using Clock = std::chrono::steady_clock;
// A server answers each request at once; mounting and unmounting take it
// up to its own deadlines (a second, then ten).
constexpr auto kAnswerDeadline = std::chrono::seconds(30);

}  // namespace

struct PowerLossFs::Impl {
  std::mutex mutex;  // one exchange at a time
  pid_t server = -1;
  int control = -1;
  // Bytes read past the end of one line stay here for the next Receive.
  std::string buffer;
  std::filesystem::path mountpoint;
  dev_t device = 0;

  ~Impl() {
    if (control >= 0) ::close(control);
  }

  bool Send(const std::string& line) {
    std::string out = line + "\n";
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      // MSG_NOSIGNAL turns a write to an ended server into an error return; without it SIGPIPE
      // could end the test process.
      ssize_t n = ::send(control, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Receive(std::string* line, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      std::size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        *line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return true;
      }
      // The time left is worked out anew on each pass, so a line that arrives in pieces or an
      // interrupted poll cannot stretch the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{control, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(control, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the server ended
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // One request and its answer, whose first word must be `expect`; the
  // rest of the answer goes to *rest. A server that does not answer in
  // time is killed.
  bool Ask(const std::string& request, const char* expect, std::string* rest,
           Clock::duration timeout = kAnswerDeadline) {
    std::string line;
    // Giving up must also end the connection: an answer that came late would otherwise be read as
    // the answer to the next request.
    if (!Send(request) || !Receive(&line, timeout)) {
      Kill();
      return false;
    }
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::getline(in, *rest);
    // Only the separator goes, so "summary 2 5 3 1 0" leaves "2 5 3 1 0".
    if (!rest->empty() && (*rest)[0] == ' ') rest->erase(0, 1);
    return word == expect;
  }

  // Waits for the server's end; false when it did not end in time.
  bool Reap(Clock::duration timeout) {
    if (server <= 0) return true;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(server, &status, WNOHANG);
      // waitpid gives 0 while the child still runs. An error such as ECHILD counts as ended too,
      // and the pid is forgotten so that a later Kill cannot signal a process that reused the
      // number.
      if (done == server || (done < 0 && errno != EINTR)) {
        server = -1;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      ::usleep(2000);
    }
  }

  // Ends a server that does not answer: its death makes the kernel fail
  // every call on the mount, and the dead mount goes lazily.
  void Kill() {
    if (server > 0) {
      ::kill(server, SIGKILL);
      Reap(std::chrono::seconds(10));
    }
    if (!mountpoint.empty()) ::umount2(mountpoint.c_str(), MNT_DETACH);
    if (control >= 0) {
      ::close(control);
      control = -1;
    }
  }
};

PowerLossFs::PowerLossFs() = default;

PowerLossFs::~PowerLossFs() { Unmount(); }

// On failure *why holds the reason and the object stays unmounted; on success *why is left as it
// was, which Unavailable relies on. An earlier mount of this object is ended first.
bool PowerLossFs::Mount(const Options& options, std::string* why) {
  Unmount();
  CleanStaleMounts();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *why = std::string("socketpair: ") + std::strerror(errno);
    return false;
  }
  // These strings are built before the fork, so the child needs no allocation before exec, where a
  // lock held by another thread could block it.
  const std::string backing = options.backing.string();
  const std::string mountpoint = options.mountpoint.string();
  const char* names = NameModeName(options.names);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The server: the socket's other end becomes descriptor 3.
    if (::dup2(pair[1], 3) < 0) _exit(126);
    ::execl(POWERCUT_SERVER_PATH, POWERCUT_SERVER_PATH, backing.c_str(), mountpoint.c_str(), names,
            static_cast<char*>(nullptr));
    // _exit skips the parent's exit handlers and buffered output. The child's socket end closes
    // with it, so the parent's Receive sees the end at once instead of waiting out the deadline.
    _exit(127);
  }
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    *why = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->server = pid;
  impl->control = pair[0];
  impl->mountpoint = options.mountpoint;
  std::string line;
  if (!impl->Receive(&line, kAnswerDeadline)) {
    impl->Kill();
    *why = "the file system server did not start (" POWERCUT_SERVER_PATH ")";
    return false;
  }
  std::istringstream in(line);
  std::string word;
  in >> word;
  if (word != "mounted") {
    std::getline(in, *why);
    impl->mountpoint.clear();  // nothing was mounted
    impl->Reap(std::chrono::seconds(10));
    if (why->empty()) *why = "the file system server failed: " + line;
    return false;
  }
  unsigned long long device = 0;
  in >> device;
  impl->device = static_cast<dev_t>(device);
  impl_ = std::move(impl);
  return true;
}

// True when nothing was mounted, or when the server answered "unmounted 1" and also ended within
// ten seconds. If Ask had to kill the server, Reap returns at once and the result stays false.
bool PowerLossFs::Unmount() {
  if (!impl_) return true;
  bool clean;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::string rest;
    clean = impl_->Ask("unmount", "unmounted", &rest) && rest == "1";
    if (!impl_->Reap(std::chrono::seconds(10))) {
      impl_->Kill();
      clean = false;
    }
  }
  // The lock's scope has closed by now; the mutex lives in this object and must not be destroyed
  // while held.
  impl_.reset();
  return clean;
}

// An all-zero summary also stands for no mount or a failed request, so it does not prove that a
// cut took place.
CutSummary PowerLossFs::Cut(CutMode mode, std::uint64_t seed) {
  if (!impl_) return {};
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  if (!impl_->Ask(std::string("cut ") + CutModeName(mode) + " " + std::to_string(seed), "summary", &rest)) {
    return {};
  }
  return CutSummary::FromFields(rest).value_or(CutSummary{});
}

void PowerLossFs::CutAtOperation(std::uint64_t nth, CutMode mode, std::uint64_t seed,
                                 std::vector<std::string> pathParts, bool syncsOnly) {
  if (!impl_) return;
  std::ostringstream request;
  // The third sync under one path part "Key", in drop mode with seed 1, is sent as "arm 3 drop 1 1
  // 1 Key": nth, mode, seed, the syncs-only flag, the number of parts, then the parts.
  request << "arm " << nth << ' ' << CutModeName(mode) << ' ' << seed << ' ' << (syncsOnly ? 1 : 0)
          << ' ' << pathParts.size();
  for (const std::string& part : pathParts) request << ' ' << part;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  impl_->Ask(request.str(), "armed", &rest);
}

bool PowerLossFs::WaitForCut(std::chrono::milliseconds timeout) {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  // The server is given the caller's timeout and the socket 30 seconds more, so a "not yet" answer
  // arrives before Ask would kill the server. The mutex is held throughout, so other requests wait
  // as well.
  return impl_->Ask("waitcut " + std::to_string(timeout.count()), "cut", &rest,
                    timeout + kAnswerDeadline) &&
         rest == "1";
}

bool PowerLossFs::IsCut() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  // The answer is a flag, a space and the operation count: "1 42" means cut after 42 operations
  // were counted.
  return impl_->Ask("state", "state", &rest) && rest.rfind("1 ", 0) == 0;
}

std::optional<CutSummary> PowerLossFs::LastCut() const {
  if (!impl_) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  if (!impl_->Ask("last", "last", &rest) || rest.rfind("1 ", 0) != 0) return std::nullopt;
  // "1 2 5 3 1 0" is the flag followed by 2 files, 5 changes, 3 applied, 1 torn and 0 names.
  return CutSummary::FromFields(rest.substr(2));
}

std::uint64_t PowerLossFs::MutatingOperations() const {
  if (!impl_) return 0;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string rest;
  if (!impl_->Ask("state", "state", &rest) || rest.size() < 2) return 0;
  // Skips the flag and its space, so "0 42" gives 42. A failed request gives 0, the same as no
  // operations.
  return std::strtoull(rest.c_str() + 2, nullptr, 10);
}

pid_t PowerLossFs::ServerPid() const { return impl_ ? impl_->server : -1; }

// An empty string means the file system can be used. The probe runs once per process and later
// calls return the stored result, even if the machine has changed since.
std::string PowerLossFs::Unavailable() {
  static const std::string reason = [] () -> std::string {
    if (::access("/dev/fuse", F_OK) != 0) return "/dev/fuse does not exist";
    int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    // The sure test: mount one and look at it.
    char base[] = "/tmp/powercut_probe_XXXXXX";
    if (::mkdtemp(base) == nullptr) return "no temporary folder for a probe mount";
    const std::filesystem::path root(base);
    std::error_code ec;
    std::filesystem::create_directories(root / "backing", ec);
    std::filesystem::create_directories(root / "mount", ec);
    std::string why;
    {
      // The inner scope ends the probe before remove_all runs, so the clean-up does not walk into
      // a live mount.
      PowerLossFs probe;
      if (probe.Mount({root / "backing", root / "mount", NameMode::kAtOnce}, &why)) {
        struct statfs st{};
        if (::statfs((root / "mount").c_str(), &st) != 0 || st.f_type != kFuseSuperMagic) {
          why = "a probe mount did not show as a FUSE file system";
        }
        probe.Unmount();
      }
    }
    std::filesystem::remove_all(root, ec);
    return why;
  }();
  return reason;
}

}  // namespace powercut
