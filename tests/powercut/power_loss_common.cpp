/*
 * Turns the shared modes and cut results into words for the control line and back, and clears
 * mounts left by dead servers. The mode parsers compare against the same name functions the
 * writers use, so both directions agree. A mount's source carries its server's pid, which the
 * clean-up reads from the kernel's mount table to decide whether anyone still serves it.
 */
#include "power_loss_common.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace powercut {
namespace {

constexpr char kFsType[] = "fuse.powercut";
constexpr char kSourcePrefix[] = "powercut-";

// Mount points in /proc/self/mountinfo escape a few bytes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      // A space arrives as \040: the value goes 0, then 4, then 4 * 8 + 0 = 32. A character
      // outside 0 to 7 leaves the backslash in place as ordinary text.
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

const char* CutModeName(CutMode mode) { return mode == CutMode::kDrop ? "drop" : "torn"; }

const char* NameModeName(NameMode mode) {
  return mode == NameMode::kAtOnce ? "names-at-once" : "names-when-folder-synced";
}

std::optional<CutMode> CutModeNamed(const std::string& name) {
  for (CutMode m : {CutMode::kDrop, CutMode::kTorn}) {
    if (name == CutModeName(m)) return m;
  }
  return std::nullopt;
}

std::optional<NameMode> NameModeNamed(const std::string& name) {
  for (NameMode m : {NameMode::kAtOnce, NameMode::kWhenFolderSynced}) {
    if (name == NameModeName(m)) return m;
  }
  return std::nullopt;
}

std::string CutSummary::ToString() const {
  std::ostringstream out;
  out << files << " files with " << changes << " unsynced changes, " << applied << " applied";
  if (tornWrites > 0) out << " (" << tornWrites << " torn)";
  if (namesTakenBack > 0) out << ", " << namesTakenBack << " new names taken back";
  return out.str();
}

std::string CutSummary::Fields() const {
  std::ostringstream out;
  out << files << ' ' << changes << ' ' << applied << ' ' << tornWrites << ' ' << namesTakenBack;
  return out.str();
}

std::optional<CutSummary> CutSummary::FromFields(const std::string& fields) {
  std::istringstream in(fields);
  CutSummary s;
  // The order must match Fields. Fewer than five numbers give nullopt; text after the fifth is
  // ignored.
  if (!(in >> s.files >> s.changes >> s.applied >> s.tornWrites >> s.namesTakenBack)) return std::nullopt;
  return s;
}

std::string MountSource(pid_t server) { return kSourcePrefix + std::to_string(server); }

int CleanStaleMounts() {
  std::ifstream in("/proc/self/mountinfo");
  std::vector<std::string> stale;
  std::string line;
  while (std::getline(in, line)) {
    // The number of optional fields before the dash varies, so the type and source are found from
    // the separator, not by counting from the start.
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream head(line.substr(0, dash));
    std::istringstream tail(line.substr(dash + 3));
    std::string id, parent, device, root, mountpoint, fstype, source;
    if (!(head >> id >> parent >> device >> root >> mountpoint)) continue;
    if (!(tail >> fstype >> source)) continue;
    if (fstype != kFsType || source.rfind(kSourcePrefix, 0) != 0) continue;
    pid_t owner = static_cast<pid_t>(std::atol(source.c_str() + std::strlen(kSourcePrefix)));
    // Signal 0 delivers nothing and only tests for the process. EPERM still means it exists, so
    // only ESRCH marks the server as ended.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;  // still served
    stale.push_back(Unescape(mountpoint));
  }
  int cleaned = 0;
  // Unmounting waits until the table has been read, so the list does not change under the reader.
  // Only calls that succeed are counted.
  for (const std::string& mountpoint : stale) cleaned += ::umount2(mountpoint.c_str(), MNT_DETACH) == 0;
  return cleaned;
}

}  // namespace powercut
