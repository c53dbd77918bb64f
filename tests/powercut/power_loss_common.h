// What the power-loss file system's server and its client share: the two
// ways of cutting, the two name modes, what a cut did, the text line each
// travels in between them, and how a mount names the process that serves it.
//
// Thread-safety: plain values and free functions without state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace powercut {

enum class CutMode { kDrop, kTorn };
enum class NameMode { kAtOnce, kWhenFolderSynced };

const char* CutModeName(CutMode mode);
const char* NameModeName(NameMode mode);
std::optional<CutMode> CutModeNamed(const std::string& name);
std::optional<NameMode> NameModeNamed(const std::string& name);

// Where a power-loss file system is mounted, over what, in which name mode.
struct MountOptions {
  std::filesystem::path backing;     // an existing folder
  std::filesystem::path mountpoint;  // an existing empty folder
  NameMode names = NameMode::kAtOnce;
};

// What one cut did.
struct CutSummary {
  std::size_t files = 0;           // files with unsynced changes
  std::size_t changes = 0;         // their unsynced changes
  std::size_t applied = 0;         // of which the cut applied (torn)
  std::size_t tornWrites = 0;      // applied writes stopped at a 512-byte boundary
  std::size_t namesTakenBack = 0;  // names not yet durable (stricter name mode)
  std::string ToString() const;
  // The five numbers, space-separated, and back.
  std::string Fields() const;
  static std::optional<CutSummary> FromFields(const std::string& fields);
};

// The source ("fsname") a mount carries: "powercut-<pid of its server>".
std::string MountSource(pid_t server);

// Lazily unmounts every power-loss mount of this machine whose server has
// ended (a test or a server that was killed). Returns how many it unmounted.
int CleanStaleMounts();

}  // namespace powercut
