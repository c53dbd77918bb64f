// The power-loss file system's server process:
//   powercut_fs_server <backing> <mountpoint> names-at-once|names-when-folder-synced
// with a socket on descriptor 3, over which its client (PowerLossFs) sends
// one request per line and gets one answer per line:
//   (at start)                    mounted <device> | failed <why>
//   cut drop|torn <seed>          summary <files> <changes> <applied> <torn> <names>
//   arm <nth> drop|torn <seed> <syncs only 0|1> <count> <path part>...
//                                 armed
//   waitcut <ms>                  cut 0|1
//   state                         state <cut 0|1> <mutating calls>
//   last                          last 0 | last 1 <summary fields>
//   unmount                       unmounted 0|1   (and the server ends)
// When the client goes away (end of the socket), the server unmounts and
// ends as well, so that a killed test leaves no mount behind.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "power_loss_server.h"

namespace {

constexpr int kControlFd = 3;

bool Reply(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(kControlFd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The next request; false at the end of the socket.
bool NextRequest(std::string& buffer, std::string* line) {
  for (;;) {
    std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      *line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::read(kControlFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Answer(powercut::PowerLossServer& server, const std::string& request) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  if (verb == "cut") {
    std::string mode;
    std::uint64_t seed = 0;
    in >> mode >> seed;
    auto m = powercut::CutModeNamed(mode);
    if (!m) return "error unknown mode " + mode;
    return "summary " + server.Cut(*m, seed).Fields();
  }
  if (verb == "arm") {
    std::uint64_t nth = 0, seed = 0;
    std::string mode;
    int syncsOnly = 0;
    std::size_t count = 0;
    in >> nth >> mode >> seed >> syncsOnly >> count;
    auto m = powercut::CutModeNamed(mode);
    if (!in || !m) return "error bad arm request";
    std::vector<std::string> parts(count);
    for (std::string& part : parts) in >> part;
    server.CutAtOperation(nth, *m, seed, std::move(parts), syncsOnly != 0);
    return "armed";
  }
  if (verb == "waitcut") {
    long long ms = 0;
    in >> ms;
    return std::string("cut ") + (server.WaitForCut(std::chrono::milliseconds(ms)) ? "1" : "0");
  }
  if (verb == "state") {
    return std::string("state ") + (server.IsCut() ? "1 " : "0 ") +
           std::to_string(server.MutatingOperations());
  }
  if (verb == "last") {
    auto last = server.LastCut();
    return last ? "last 1 " + last->Fields() : "last 0";
  }
  return "error unknown request " + verb;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <backing> <mountpoint> %s|%s (socket on descriptor 3)\n", argv[0],
                 powercut::NameModeName(powercut::NameMode::kAtOnce),
                 powercut::NameModeName(powercut::NameMode::kWhenFolderSynced));
    return 2;
  }
  auto names = powercut::NameModeNamed(argv[3]);
  if (!names) {
    Reply(std::string("failed unknown name mode ") + argv[3]);
    return 2;
  }
  powercut::PowerLossServer server;
  std::string why;
  if (!server.Mount({argv[1], argv[2], *names}, &why)) {
    Reply("failed " + why);
    return 1;
  }
  if (!Reply("mounted " + std::to_string(static_cast<unsigned long long>(server.MountDevice())))) {
    server.Unmount();
    return 1;
  }
  std::string buffer;
  std::string request;
  while (NextRequest(buffer, &request)) {
    if (request == "unmount") {
      bool clean = server.Unmount();
      Reply(std::string("unmounted ") + (clean ? "1" : "0"));
      return 0;
    }
    if (!Reply(Answer(server, request))) break;
  }
  server.Unmount();  // the client has gone
  return 0;
}
