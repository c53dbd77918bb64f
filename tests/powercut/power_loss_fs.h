// A power-loss file system for the tests, on libfuse3.
//
// It passes every call through to a backing folder, except file data: what
// a file receives by write, truncate or fallocate since its last
// fsync/fdatasync stays in the server's memory (UnsyncedFile), and reads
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
// reaches the server, and after a cut none is served from a cache.
//
// Locks: the file system implements no locking, so the kernel keeps POSIX
// and flock locks itself, across every process on this machine.
//
// The file system is served by a process of its own (powercut_fs_server,
// see power_loss_server.h for why); this class starts it, talks to it over
// a socket and ends it. When the test process dies, the server unmounts and
// ends; when the server dies, the next mount of any test removes its dead
// mount (CleanStaleMounts). Every exchange has a deadline, past which the
// server is killed, which makes the kernel fail every call on the mount.
//
// Thread-safety: every member function may be called from any thread; the
// exchanges with the server are made one at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "power_loss_common.h"

namespace powercut {

class PowerLossFs {
 public:
  using Options = MountOptions;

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

  // Unmounts (lazily, so a stuck client cannot block it; past a second the
  // connection is aborted) and ends the server. Harmless when not mounted.
  // False when the server had to be killed.
  bool Unmount();

  // The process serving the mount, -1 when none.
  pid_t ServerPid() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace powercut
