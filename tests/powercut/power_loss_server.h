// The serving side of the power-loss file system (the model is described
// in power_loss_fs.h): the FUSE operations over the backing folder, the
// unsynced changes of each file, the cut. It runs in a process of its own
// (powercut_fs_server), never in a process that uses the mount: a client
// that unmaps a shared map holds its memory map's lock while the kernel
// writes the dirty pages back through the server, and a server in the same
// process may need that lock to take the request.
//
// Thread-safety: every member function may be called from any thread. The
// FUSE callbacks run on libfuse's threads; a cut waits for the calls in
// progress and is atomic with respect to all of them.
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

class PowerLossServer {
 public:
  using Options = MountOptions;

  PowerLossServer();
  ~PowerLossServer();  // unmounts
  PowerLossServer(const PowerLossServer&) = delete;
  PowerLossServer& operator=(const PowerLossServer&) = delete;

  // Mounts and serves; returns once the kernel's first request is answered.
  bool Mount(const Options& options, std::string* why);
  CutSummary Cut(CutMode mode, std::uint64_t seed);
  void CutAtOperation(std::uint64_t nth, CutMode mode, std::uint64_t seed,
                      std::vector<std::string> pathParts, bool syncsOnly);
  bool WaitForCut(std::chrono::milliseconds timeout);
  bool IsCut() const;
  std::optional<CutSummary> LastCut() const;
  std::uint64_t MutatingOperations() const;
  dev_t MountDevice() const;
  // Lazy unmount; past a second the connection is aborted. False when the
  // serving threads had to be abandoned.
  bool Unmount();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace powercut
