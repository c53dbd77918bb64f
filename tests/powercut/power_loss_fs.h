// A power-loss file system for the tests, on libfuse3.
//
// It passes every call through to a backing folder, except file data: what
// a file receives by write, truncate or fallocate since its last
// fsync/fdatasync stays in this process's memory (UnsyncedFile), and reads
// see it over the backing file. A sync writes the file's changes to the
// backing file. A cut, triggered by the test, does to each file's unsynced
// changes one of:
//   drop  apply none of them;
//   torn  apply a seeded random prefix of them, in order; the last applied
//         write may stop at a 512-byte boundary.
// From the cut on every call fails with EIO until the test unmounts, and the
// backing folder is the disk after the power came back.
//
// What a cut does not simulate:
//   - Name operations (create, mkdir, mknod, link, symlink, rename with or
//     without RENAME_NOREPLACE, unlink, rmdir, chmod, chown, utimens) reach
//     the backing folder at once and survive any cut. In the stricter name
//     mode (NameMode::kWhenFolderSynced) a new name survives a cut only once
//     its folder has been synced (NameJournal); removals and mode changes
//     still survive at once, and RENAME_EXCHANGE is passed through as is.
//   - Writes are not reordered across files or within one file beyond the
//     prefix rule, and a sync of one file never makes another file durable.
//   - Nothing below 512 bytes is torn, and the content of synced data is
//     never damaged.
//
// SQLite's "-shm" files (any name ending in "-shm") are kept out of the
// unsynced model: their writes reach the backing file at once, and they are
// the only files opened without direct I/O, so the kernel's page cache
// serves their shared memory maps, coherent between every process on the
// mount. SQLite never syncs them and rebuilds their content from the WAL
// when the first connection opens a database, so no cut needs to touch
// them. Every other file is opened with direct I/O: each read and write
// reaches this process, and after a cut none is served from a cache.
//
// Locks: the file system implements no locking, so the kernel keeps POSIX
// and flock locks itself, across every process on this machine.
//
// Thread-safety: every member function may be called from any thread. The
// FUSE callbacks run on libfuse's threads; a cut waits for the calls in
// progress and is atomic with respect to all of them. Never call into the
// mount while holding a lock that a callback might need.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace powercut {

enum class CutMode { kDrop, kTorn };
enum class NameMode { kAtOnce, kWhenFolderSynced };

const char* CutModeName(CutMode mode);
const char* NameModeName(NameMode mode);

// What one cut did.
struct CutSummary {
  std::size_t files = 0;           // files with unsynced changes
  std::size_t changes = 0;         // their unsynced changes
  std::size_t applied = 0;         // of which the cut applied (torn)
  std::size_t tornWrites = 0;      // applied writes stopped at a 512-byte boundary
  std::size_t namesTakenBack = 0;  // names not yet durable (stricter name mode)
  std::string ToString() const;
};

class PowerLossFs {
 public:
  struct Options {
    std::filesystem::path backing;     // an existing folder
    std::filesystem::path mountpoint;  // an existing empty folder
    NameMode names = NameMode::kAtOnce;
  };

  // "" when this process can mount a FUSE file system; otherwise why not
  // (no /dev/fuse, no permission, no libfuse at build time).
  static std::string Unavailable();

  PowerLossFs();
  ~PowerLossFs();  // unmounts
  PowerLossFs(const PowerLossFs&) = delete;
  PowerLossFs& operator=(const PowerLossFs&) = delete;

  // Mounts and starts serving. False with the reason in *why.
  bool Mount(const Options& options, std::string* why);

  // Cuts the power now.
  CutSummary Cut(CutMode mode, std::uint64_t seed);
  // Arms a cut inside the nth mutating call from now (write, truncate,
  // fallocate, fsync, fsyncdir, a name operation; with syncsOnly only
  // fsync, fdatasync and fsyncdir) whose mount path contains one of
  // pathParts (any call when empty): that call and every later one fail
  // with EIO. nth 0 disarms.
  void CutAtOperation(std::uint64_t nth, CutMode mode, std::uint64_t seed,
                      std::vector<std::string> pathParts = {}, bool syncsOnly = false);
  // Waits until a cut has happened (armed or direct); false on timeout.
  bool WaitForCut(std::chrono::milliseconds timeout);
  bool IsCut() const;
  std::optional<CutSummary> LastCut() const;
  // Mutating calls served since the mount.
  std::uint64_t MutatingOperations() const;

  // Unmounts (lazily, so a stuck client cannot block it), waits for the
  // serving threads with a deadline and aborts the connection past it.
  // Harmless when not mounted. False when the serving threads had to be
  // abandoned.
  bool Unmount();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Lazily unmounts every power-loss mount of this machine whose serving
// process has ended (left behind by a test that was killed). Returns how
// many it unmounted.
int CleanStaleMounts();

}  // namespace powercut
