// Serves a backing folder through FUSE and acts out power cuts on it: file changes stay in memory
// until a sync, and a cut drops them or applies a random prefix of them. Mount starts a thread
// that runs the libfuse loop; operations other than the releases go through Call, which counts the
// mutating ones, may fire an armed cut, and fails with EIO once a cut has happened. Pending
// changes sit in a FileRecord shared by the handles of one file, and new names in an optional
// NameJournal. Nested locks follow the order turnstile, state, namesMutex, recordsMutex,
// FileRecord::mutex.
#define FUSE_USE_VERSION 312
#include "power_loss_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <stdio.h>  // renameat2
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "full_io.h"
#include "name_journal.h"
#include "unsynced_file.h"

namespace powercut {
namespace {

// Unmount waits this long after the lazy unmount before it aborts the connection, then up to
// kLoopEndDeadline more, so it can block for about 11 seconds. Mount uses the longer limit for
// start-up too.
constexpr auto kLetGoDeadline = std::chrono::seconds(1);
constexpr auto kLoopEndDeadline = std::chrono::seconds(10);

// SQLite's shared-memory index files: passed straight through (see header).
bool IsSharedMemoryFile(const char* path) {
  // A null path gives length 0 and so false. The length test must come first, because for a
  // shorter name path + n - 4 would point before the string.
  std::size_t n = path != nullptr ? std::strlen(path) : 0;
  return n >= 4 && std::strcmp(path + n - 4, "-shm") == 0;
}

// Key of the records map. An inode number is unique only within its device, so both take part.
// Hard links to one file share a key, and therefore one list of pending changes.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// One backing file with open handles or unsynced changes. Invariant:
// unsynced is non-null exactly while changes are pending.
struct FileRecord {
  // Where both locks are needed, Impl::recordsMutex is taken before this one, as Detach and DoCut
  // do. Taking them the other way round could deadlock with either.
  std::mutex mutex;                      // guards unsynced
  std::unique_ptr<UnsyncedFile> unsynced;
  // Reaching 0 does not by itself end the record: it stays in the map while changes are pending,
  // so that a later open finds them.
  int handles = 0;                       // guarded by Impl::recordsMutex
};

// What fi->fh points to.
struct Handle {
  int fd = -1;
  DIR* dir = nullptr;
  std::shared_ptr<FileRecord> record;  // null for shared-memory files and folders
  FileId id{};
  bool syncEach = false;  // O_SYNC / O_DSYNC: every write is a sync
  std::string path;       // the mount path it was opened by (calls on a handle come without one)
  std::string folder;     // a folder's backing path
};

// The kernel hands fh back unchanged on later calls for the same open file, so the pointer stored
// by OpenHandle or Opendir stays valid until Release deletes the handle.
Handle* HandleOf(const fuse_file_info* fi) {
  return fi != nullptr ? reinterpret_cast<Handle*>(static_cast<std::uintptr_t>(fi->fh)) : nullptr;
}

const char* PathOf(const fuse_file_info* fi) {
  const Handle* h = HandleOf(fi);
  return h != nullptr ? h->path.c_str() : nullptr;
}

// Which call a cut may be armed on: a mutating one, by its paths, and
// whether it is a sync.
struct Touch {
  bool mutating;
  // Both pointers are borrowed from the FUSE call or from the Handle, so a Touch must not outlive
  // the call it describes. Two paths are set for link and rename, where either one may match an
  // armed cut.
  const char* path;
  const char* other;
  bool sync = false;
};
constexpr Touch kReads{false, nullptr, nullptr};
// A null path is allowed; such a call still counts, but it cannot match a cut armed with path
// parts.
Touch Changes(const char* path, const char* other = nullptr) { return {true, path, other}; }
Touch Syncs(const char* path) { return {true, path, nullptr, true}; }

// Flags for the backing descriptor: never truncating or appending by
// itself (truncation is a change like any other, and the kernel passes the
// offsets of appends), readable whenever writable (pages are read to be
// materialised).
int BackingFlags(int flags) {
  // A write-only open becomes read-write: O_WRONLY | O_APPEND | O_TRUNC ends up as O_RDWR |
  // O_CLOEXEC. O_CREAT and O_EXCL are removed here because Create adds them itself for its first
  // attempt. Dropping O_DIRECT frees the server's own reads and writes from its alignment rules.
  int access = (flags & O_ACCMODE) == O_RDONLY ? O_RDONLY : O_RDWR;
  int rest = flags & ~(O_ACCMODE | O_TRUNC | O_APPEND | O_CREAT | O_EXCL | O_DIRECT);
  return access | rest | O_CLOEXEC;
}

}  // namespace

struct PowerLossServer::Impl {
  Options options;
  std::string backing;  // without a trailing '/'
  std::string stash;
  struct fuse* fuse = nullptr;
  std::thread loop;
  std::mutex loopMutex;
  std::condition_variable loopEnded;
  bool loopDone = false;     // guarded by loopMutex
  bool initialised = false;  // guarded by loopMutex
  // Device number of the mounted file system. Its minor number names the connection's folder in
  // the FUSE control file system, which AbortConnection needs.
  dev_t mountDev = 0;

  // Shared by every call, exclusive by a cut: a cut sees no call half done.
  // The turnstile is passed on the way in, so a waiting cut holds back new
  // calls instead of waiting for a gap in a stream of them.
  std::mutex turnstile;
  // Call holds this shared for the whole body of an operation, and DoCut holds it exclusively.
  // Code that already holds it must not start a cut, since the thread would then wait for itself.
  std::shared_mutex state;
  std::atomic<bool> cut{false};
  std::mutex recordsMutex;
  std::map<FileId, std::shared_ptr<FileRecord>> records;
  std::mutex namesMutex;
  std::unique_ptr<NameJournal> names;  // null unless the stricter name mode
  // Counted before the call runs, so calls that fail, or that arrive after a cut, are included.
  std::atomic<std::uint64_t> mutations{0};

  std::mutex handlesMutex;
  std::set<Handle*> handles;  // every handle not yet released

  std::mutex cutMutex;  // guards the armed cut and last
  std::condition_variable cutDone;
  // Counts down on matching calls. With 3, two matching calls go ahead and the third fires the
  // cut.
  std::uint64_t armedRemaining = 0;  // 0: nothing armed
  std::vector<std::string> armedPaths;  // empty: every mutating call counts
  bool armedSyncsOnly = false;
  CutMode armedMode = CutMode::kDrop;
  std::uint64_t armedSeed = 0;
  std::optional<CutSummary> last;

  std::string Backing(const char* path) const {
    // Mount paths begin with '/', so they can be appended directly. The root is special-cased to
    // avoid a trailing '/': "/a/b" under "/data" gives "/data/a/b", and "/" gives "/data".
    if (path == nullptr || std::strcmp(path, "/") == 0) return backing;
    return backing + path;
  }

  // The pointer is the one given to fuse_new and returned again by Init. It can be read only on a
  // thread that is serving a FUSE request.
  static Impl* Self() { return static_cast<Impl*>(fuse_get_context()->private_data); }

  // ---- records ------------------------------------------------------------

  std::shared_ptr<FileRecord> Attach(const FileId& id) {
    // Finding the record and raising its handle count happen under one lock, so a concurrent
    // Detach cannot erase the record in between. Each Attach needs one matching Detach, which
    // Release makes.
    std::lock_guard<std::mutex> lock(recordsMutex);
    auto& slot = records[id];
    if (!slot) slot = std::make_shared<FileRecord>();
    ++slot->handles;
    return slot;
  }

  void Detach(const std::shared_ptr<FileRecord>& record, const FileId& id) {
    std::lock_guard<std::mutex> lock(recordsMutex);
    if (--record->handles > 0) return;
    std::lock_guard<std::mutex> file(record->mutex);
    // Closed with changes pending: they stay, as a page cache keeps them.
    if (record->unsynced) return;
    // The identity check protects a newer record stored under the same id. After a cut the map is
    // empty and nothing is found. Erasing while record->mutex is held works because the caller's
    // Handle still owns a reference to the record.
    auto it = records.find(id);
    if (it != records.end() && it->second == record) records.erase(it);
  }

  // The file's unsynced state, created on its first change; the caller
  // holds record.mutex. Null when the backing file cannot be inspected.
  static UnsyncedFile* Unsynced(FileRecord& record, int fd, int* error) {
    if (!record.unsynced) {
      // A duplicate is needed because pending changes can outlive the handle that made them:
      // Release closes h->fd while the record stays in the map.
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) {
        *error = -errno;
        return nullptr;
      }
      auto file = std::make_unique<UnsyncedFile>(copy);
      if (!file->ok()) {
        *error = -EIO;
        return nullptr;
      }
      record.unsynced = std::move(file);
    }
    return record.unsynced.get();
  }

  void AdjustSize(struct stat* st) {
    // Makes stat agree with what Read returns: the backing file does not yet have the pending
    // size. Only regular files can have a record.
    if (!S_ISREG(st->st_mode)) return;
    std::shared_ptr<FileRecord> record;
    {
      std::lock_guard<std::mutex> lock(recordsMutex);
      auto it = records.find({st->st_dev, st->st_ino});
      if (it == records.end()) return;
      // The copied shared_ptr keeps the record alive once recordsMutex is released, so a Detach on
      // another thread cannot destroy it during the lines below.
      record = it->second;
    }
    std::lock_guard<std::mutex> file(record->mutex);
    if (!record->unsynced) return;
    st->st_size = record->unsynced->size();
    // Blocks are counted in 512-byte units, rounded up: a size of 1000 gives 1511 / 512 = 2. Holes
    // are counted as if they were allocated.
    st->st_blocks = (st->st_size + 511) / 512;
  }

  // ---- the cut ------------------------------------------------------------

  // Counts a mutating call and fires an armed cut when its turn has come;
  // called before the call takes the shared state lock.
  void CountMutation(const Touch& touch) {
    mutations.fetch_add(1);
    CutMode mode;
    std::uint64_t seed;
    {
      std::lock_guard<std::mutex> lock(cutMutex);
      // Calls that do not match leave the counter alone. The counter reaches 0 as the cut fires,
      // which also disarms it, so one arming gives at most one cut.
      if (armedRemaining == 0 || !ArmedOn(touch)) return;
      if (--armedRemaining > 0) return;
      mode = armedMode;
      seed = armedSeed;
    }
    // cutMutex must be released by now, because DoCut locks it again and it is not recursive. The
    // cut completes before the triggering call goes on, so that call itself finds cut set and
    // returns EIO without touching the backing folder.
    DoCut(mode, seed);
  }

  bool ArmedOn(const Touch& touch) const {
    if (armedSyncsOnly && !touch.sync) return false;
    if (armedPaths.empty()) return true;
    // Parts match anywhere in the mount path: "-wal" matches "/db/main.db-wal". One matching part
    // is enough, on either path of a rename or link.
    for (const std::string& part : armedPaths) {
      if ((touch.path != nullptr && std::strstr(touch.path, part.c_str()) != nullptr) ||
          (touch.other != nullptr && std::strstr(touch.other, part.c_str()) != nullptr)) {
        return true;
      }
    }
    return false;
  }

  CutSummary DoCut(CutMode mode, std::uint64_t seed) {
    // Holding the turnstile while waiting for the exclusive lock stops new calls from entering;
    // those already inside finish first. Once the lock is held, the turnstile can be let go, as
    // newcomers then wait on state.
    std::unique_lock<std::mutex> entry(turnstile);
    std::unique_lock<std::shared_mutex> exclusive(state);
    entry.unlock();
    CutSummary summary;
    // Only the first cut does anything. A later or racing one returns the first summary and
    // ignores its own mode and seed.
    if (cut.load()) {
      std::lock_guard<std::mutex> lock(cutMutex);
      return last.value_or(summary);
    }
    std::mt19937_64 random(seed);
    {
      std::lock_guard<std::mutex> lock(recordsMutex);
      // The map is walked in FileId order, so the same seed with the same ids and change lists
      // gives the same random draws.
      for (auto& [id, record] : records) {
        std::lock_guard<std::mutex> file(record->mutex);
        if (!record->unsynced) continue;
        UnsyncedFile& f = *record->unsynced;
        const std::vector<Change>& changes = f.changes();
        ++summary.files;
        summary.changes += changes.size();
        if (mode == CutMode::kTorn) {
          // Both ends are included: with 3 changes the count may be 0, 1, 2 or 3, so a file can
          // lose everything or keep everything. What survives is a prefix in the order of the
          // changes, drawn separately for each file.
          std::size_t count = std::uniform_int_distribution<std::size_t>(0, changes.size())(random);
          std::size_t lastBytes = UnsyncedFile::kWhole;
          if (count > 0 && changes[count - 1].kind == Change::Kind::kWrite &&
              std::bernoulli_distribution(0.5)(random)) {
            const Change& w = changes[count - 1];
            const off_t sector = static_cast<off_t>(UnsyncedFile::kSector);
            const off_t end = w.offset + static_cast<off_t>(w.bytes.size());
            // The tear must fall on a sector boundary strictly inside the write. With 512-byte
            // sectors, a write of 2000 bytes at offset 100 ends at 2100: first is 512,
            // lastBoundary is 2048 and steps is 3. The tear is then at 512, 1024, 1536 or 2048,
            // keeping 412 to 1948 bytes. A write of 512 bytes at 0 has first 512 and lastBoundary
            // 0, so it is not torn.
            const off_t first = (w.offset / sector + 1) * sector;
            const off_t lastBoundary = ((end - 1) / sector) * sector;
            if (first <= lastBoundary) {
              off_t steps = (lastBoundary - first) / sector;
              off_t at = first + sector * std::uniform_int_distribution<off_t>(0, steps)(random);
              lastBytes = static_cast<std::size_t>(at - w.offset);
              ++summary.tornWrites;
            }
          }
          // lastBytes limits only the last change of the prefix and is kWhole when that change is
          // not torn. A torn write is still counted in summary.applied.
          f.ApplyPrefix(count, lastBytes);
          summary.applied += count;
        }
        record->unsynced.reset();
      }
      // Handles that are still open keep their own reference to their FileRecord, so this does not
      // free it under them. Their later Detach simply finds no map entry.
      records.clear();
    }
    {
      std::lock_guard<std::mutex> lock(namesMutex);
      if (names) summary.namesTakenBack = names->Undo();
    }
    // Set only after the files and names have been dealt with. IsCut reads it without the state
    // lock, so a caller that sees true finds the backing folder already in its state after the
    // cut.
    cut.store(true);
    {
      std::lock_guard<std::mutex> lock(cutMutex);
      last = summary;
    }
    cutDone.notify_all();
    return summary;
  }

  // ---- calls ----------------------------------------------------------------

  // Runs one call: counts it when it changes something, fails it with EIO
  // after a cut, and keeps C++ exceptions out of libfuse.
  template <class Body>
  static int Call(const Touch& touch, Body&& body) {
    Impl* self = Self();
    try {
      // Must come before the shared lock is taken: an armed cut fires in here and needs the state
      // lock exclusively.
      if (touch.mutating) self->CountMutation(touch);
      std::unique_lock<std::mutex> entry(self->turnstile);
      std::shared_lock<std::shared_mutex> shared(self->state);
      entry.unlock();
      // Checked under the shared lock, so the answer cannot change while the body runs. Reads fail
      // as well, not only changes.
      if (self->cut.load()) return -EIO;
      return body(*self);
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    } catch (...) {
      return -EIO;
    }
  }

  template <class Body>
  static int NameCall(const Touch& touch, Body&& body) {
    return Call(touch, [&](Impl& self) {
      // Held across both the system call and its journal entry, so entries are made in the order
      // in which the names really changed. The journal passed on is null outside the stricter name
      // mode, which the bodies must check.
      std::lock_guard<std::mutex> lock(self.namesMutex);
      return body(self, self.names.get());
    });
  }

  static int Truncate(Handle& h, off_t size) {
    // Shared-memory files have no record, so their size changes at once in the backing file. For
    // the rest the new size is only a pending change.
    if (!h.record) return ::ftruncate(h.fd, size) == 0 ? 0 : -errno;
    std::lock_guard<std::mutex> file(h.record->mutex);
    int error = 0;
    UnsyncedFile* f = Unsynced(*h.record, h.fd, &error);
    if (f == nullptr) return error;
    return f->Truncate(size);
  }

  // Opens the backing file for a handle; the record is attached for every
  // file but the shared-memory ones.
  int OpenHandle(const char* path, int fd, fuse_file_info* fi) {
    auto h = std::make_unique<Handle>();
    h->fd = fd;
    h->path = path;
    // On Linux O_SYNC includes the O_DSYNC bit, so this single test covers both flags.
    h->syncEach = (fi->flags & O_DSYNC) != 0;
    const bool shared = IsSharedMemoryFile(path);
    if (!shared) {
      struct stat st{};
      if (::fstat(fd, &st) != 0) {
        int error = -errno;
        ::close(fd);
        return error;
      }
      h->id = {st.st_dev, st.st_ino};
      h->record = Attach(h->id);
    }
    // BackingFlags removed O_TRUNC from the real open, so the truncation is made here as a pending
    // change that a cut can still take back.
    if ((fi->flags & O_TRUNC) != 0) {
      int error = Truncate(*h, 0);
      if (error != 0) {
        // The handle is not registered yet, and Release copes with that: its erase finds nothing.
        // It still closes the descriptor, detaches the record and deletes the handle.
        Release(h.release());
        return error;
      }
    }
    // Direct I/O makes each read and write reach this process instead of stopping in the kernel's
    // page cache, where a cut could not drop it. Shared-memory files need the page cache, because
    // shared mappings depend on it.
    fi->direct_io = shared ? 0 : 1;
    fi->keep_cache = shared ? 1 : 0;
    fi->fh = reinterpret_cast<std::uintptr_t>(Register(std::move(h)));
    return 0;
  }

  void Release(Handle* h) {
    {
      // Removing the handle from the set first means that ReleaseLeftoverHandles cannot free it a
      // second time.
      std::lock_guard<std::mutex> lock(handlesMutex);
      handles.erase(h);
    }
    if (h->fd >= 0) ::close(h->fd);
    if (h->dir != nullptr) ::closedir(h->dir);
    if (h->record) Detach(h->record, h->id);
    delete h;
  }

  Handle* Register(std::unique_ptr<Handle> h) {
    std::lock_guard<std::mutex> lock(handlesMutex);
    // The set now tracks the raw pointer; ownership ends in Release or ReleaseLeftoverHandles,
    // whichever comes first.
    return *handles.insert(h.release()).first;
  }

  // Handles whose release the kernel never sent (it sends releases after
  // the calls that closed them, and an unmount may come first).
  void ReleaseLeftoverHandles() {
    // Called by Unmount after the loop thread has been joined. Detach is skipped because the
    // records map is destroyed together with Impl straight afterwards.
    std::set<Handle*> left;
    {
      std::lock_guard<std::mutex> lock(handlesMutex);
      left.swap(handles);
    }
    for (Handle* h : left) {
      if (h->fd >= 0) ::close(h->fd);
      if (h->dir != nullptr) ::closedir(h->dir);
      delete h;
    }
  }

  // ---- the FUSE operations ----------------------------------------------

  bool WaitForInit(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(loopMutex);
    // The wait also ends when the loop stops before Init has run, so a failed start returns false
    // at once instead of using up the whole deadline.
    return loopEnded.wait_for(lock, deadline, [this] { return initialised || loopDone; }) &&
           initialised;
  }

  static void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    cfg->use_ino = 1;
    cfg->readdir_ino = 1;
    cfg->hard_remove = 1;  // never a ".fuse_hidden" rename in the backing folder
    // libfuse may now pass a null path on calls that carry an open handle, which is why Handle
    // keeps its own copy for PathOf.
    cfg->nullpath_ok = 1;
    cfg->direct_io = 0;    // chosen per file at open
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    // No timeouts: every lookup and stat reaches this process, so after a
    // cut none is answered from the kernel's caches.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // A writeback cache would hold writes in the kernel, out of reach of a cut. Without the two
    // lock capabilities the kernel handles file locks itself, and no lock operation is needed
    // here.
    conn->want &= ~(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_AUTO_INVAL_DATA | FUSE_CAP_POSIX_LOCKS |
                    FUSE_CAP_FLOCK_LOCKS);
    Impl* self = Self();
    {
      std::lock_guard<std::mutex> lock(self->loopMutex);
      self->initialised = true;
    }
    self->loopEnded.notify_all();
    // libfuse makes this return value the new private_data, so anything else would break Self for
    // the calls that follow.
    return self;
  }

  static int Getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    return Call(kReads, [&](Impl& self) {
      Handle* h = HandleOf(fi);
      // The descriptor is preferred because it still works when the file has been unlinked or
      // renamed since it was opened.
      int rc = h != nullptr && h->fd >= 0 ? ::fstat(h->fd, st) : ::lstat(self.Backing(path).c_str(), st);
      if (rc != 0) return -errno;
      self.AdjustSize(st);
      return 0;
    });
  }

  static int Access(const char* path, int mask) {
    return Call(kReads, [&](Impl& self) {
      return ::access(self.Backing(path).c_str(), mask) == 0 ? 0 : -errno;
    });
  }

  static int Readlink(const char* path, char* buf, std::size_t size) {
    return Call(kReads, [&](Impl& self) {
      // Without this check size - 1 would wrap round to a huge length. readlink adds no
      // terminator, so one byte is kept for it: a buffer of 10 holds at most 9 characters of the
      // target, and a longer one is shortened.
      if (size == 0) return -EINVAL;
      ssize_t n = ::readlink(self.Backing(path).c_str(), buf, size - 1);
      if (n < 0) return -errno;
      buf[n] = '\0';
      return 0;
    });
  }

  static int Open(const char* path, fuse_file_info* fi) {
    // An open counts as a change only when it truncates. The truncation itself is done in
    // OpenHandle.
    return Call((fi->flags & O_TRUNC) != 0 ? Changes(path) : kReads, [&](Impl& self) {
      int fd = ::open(self.Backing(path).c_str(), BackingFlags(fi->flags));
      if (fd < 0) return -errno;
      return self.OpenHandle(path, fd, fi);
    });
  }

  static int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    return NameCall(Changes(path), [&](Impl& self, NameJournal* names) {
      const std::string backing = self.Backing(path);
      int flags = BackingFlags(fi->flags);
      // Trying O_EXCL first shows whether this call really made the name. If the file already
      // exists and the caller did not ask for O_EXCL, it is opened as it is.
      int fd = ::open(backing.c_str(), flags | O_CREAT | O_EXCL, mode);
      const bool created = fd >= 0;
      if (fd < 0 && errno == EEXIST && (fi->flags & O_EXCL) == 0) fd = ::open(backing.c_str(), flags);
      if (fd < 0) return -errno;
      // Only a name that is new is journaled. An entry for a file that was there before would make
      // Undo act on a name this call did not create.
      if (created && names != nullptr) names->Created(backing);
      return self.OpenHandle(path, fd, fi);
    });
  }

  static int Read(const char* path, char* buf, std::size_t size, off_t offset, fuse_file_info* fi) {
    (void)path;
    return Call(kReads, [&](Impl&) -> int {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->fd < 0) return -EBADF;
      if (h->record) {
        std::lock_guard<std::mutex> file(h->record->mutex);
        // Pending changes must be visible to readers before any sync, as they are on a real
        // system, so the read goes through the unsynced view. Otherwise the backing file is
        // already up to date.
        if (h->record->unsynced) {
          return static_cast<int>(h->record->unsynced->Read(buf, size, offset));
        }
      }
      return static_cast<int>(PreadAll(h->fd, buf, size, offset));
    });
  }

  static int Write(const char* path, const char* buf, std::size_t size, off_t offset,
                   fuse_file_info* fi) {
    (void)path;
    return Call(Changes(PathOf(fi)), [&](Impl&) -> int {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->fd < 0) return -EBADF;
      if (!h->record) {
        int error = PwriteAll(h->fd, buf, size, offset);
        return error != 0 ? error : static_cast<int>(size);
      }
      std::lock_guard<std::mutex> file(h->record->mutex);
      int error = 0;
      UnsyncedFile* f = Unsynced(*h->record, h->fd, &error);
      if (f == nullptr) return error;
      // One assignment serves as call and test: a nonzero result is returned as the error and
      // nothing is applied.
      if ((error = f->Write(buf, size, offset)) != 0) return error;
      if (h->syncEach) {
        // The whole pending list is applied, including earlier changes made through other handles
        // of the file. Resetting it afterwards keeps the rule that unsynced is non-null only while
        // changes are pending.
        error = f->ApplyAll();
        h->record->unsynced.reset();
        if (error != 0) return error;
      }
      return static_cast<int>(size);
    });
  }

  static int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    return Call(Changes(fi != nullptr ? PathOf(fi) : path), [&](Impl& self) -> int {
      if (Handle* h = HandleOf(fi); h != nullptr && h->fd >= 0) return Truncate(*h, size);
      const std::string backing = self.Backing(path);
      if (IsSharedMemoryFile(path)) return ::truncate(backing.c_str(), size) == 0 ? 0 : -errno;
      int fd = ::open(backing.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return -errno;
      // Truncating by path borrows a short-lived handle. Its flags hold neither O_TRUNC nor
      // O_DSYNC, so OpenHandle only attaches the record. After Release the new size stays pending
      // in the map until a sync or a cut.
      fuse_file_info temp{};
      temp.flags = O_RDWR;
      int error = self.OpenHandle(path, fd, &temp);
      if (error != 0) return error;
      Handle* h = HandleOf(&temp);
      error = Truncate(*h, size);
      self.Release(h);
      return error;
    });
  }

  static int Fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    (void)path;
    return Call(Changes(PathOf(fi)), [&](Impl&) -> int {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->fd < 0) return -EBADF;
      if (!h->record) return ::fallocate(h->fd, mode, offset, length) == 0 ? 0 : -errno;
      std::lock_guard<std::mutex> file(h->record->mutex);
      int error = 0;
      UnsyncedFile* f = Unsynced(*h->record, h->fd, &error);
      if (f == nullptr) return error;
      const bool keepSize = (mode & FALLOC_FL_KEEP_SIZE) != 0;
      const int kind = mode & ~FALLOC_FL_KEEP_SIZE;
      // Plain preallocation can only grow the file, and with FALLOC_FL_KEEP_SIZE it changes
      // nothing visible, so it succeeds without recording a change.
      if (kind == 0) return keepSize ? 0 : f->Extend(offset + length);  // content unchanged
      if (kind != FALLOC_FL_PUNCH_HOLE && kind != FALLOC_FL_ZERO_RANGE) return -EOPNOTSUPP;
      if (kind == FALLOC_FL_PUNCH_HOLE && !keepSize) return -EINVAL;
      // Zeroing is a write of zeros, in bounded pieces.
      off_t end = offset + length;
      // With the size kept, zeroing stops at the current end of the file. If offset is already
      // past it, the buffer is empty and the loop does not run.
      if (keepSize) end = std::min(end, f->size());
      // The buffer is at most 65536 bytes. Zeroing 150000 bytes records three writes of 65536,
      // 65536 and 18928 bytes, and a torn cut may keep only some of them.
      std::vector<char> zeros(std::min<off_t>(std::max<off_t>(end - offset, 0), 1 << 16));
      for (off_t at = offset; at < end; at += static_cast<off_t>(zeros.size())) {
        std::size_t n = static_cast<std::size_t>(std::min<off_t>(end - at, static_cast<off_t>(zeros.size())));
        if ((error = f->Write(zeros.data(), n, at)) != 0) return error;
      }
      return 0;
    });
  }

  static int Fsync(const char* path, int datasync, fuse_file_info* fi) {
    (void)path;
    (void)datasync;  // fdatasync makes the data durable, which is all there is
    return Call(Syncs(PathOf(fi)), [&](Impl&) -> int {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->fd < 0) return -EBADF;
      if (!h->record) return 0;
      std::lock_guard<std::mutex> file(h->record->mutex);
      // No pending changes means that the backing file already holds everything, so there is
      // nothing to apply.
      if (!h->record->unsynced) return 0;
      int error = h->record->unsynced->ApplyAll();
      h->record->unsynced.reset();
      return error;
    });
  }

  static int Flush(const char*, fuse_file_info*) {
    // Still goes through Call, so closing a file after a cut reports EIO.
    return Call(kReads, [](Impl&) { return 0; });  // closing does not sync
  }

  static int ReleaseFile(const char*, fuse_file_info* fi) {
    // Runs after a cut as well: the handle's resources must go.
    Impl* self = Self();
    if (Handle* h = HandleOf(fi)) self->Release(h);
    return 0;
  }

  static int Opendir(const char* path, fuse_file_info* fi) {
    return Call(kReads, [&](Impl& self) {
      DIR* dir = ::opendir(self.Backing(path).c_str());
      if (dir == nullptr) return -errno;
      auto h = std::make_unique<Handle>();
      h->dir = dir;
      h->path = path;
      // Kept because Fsyncdir gets only the handle, while the journal needs the backing path of
      // the folder.
      h->folder = self.Backing(path);
      fi->fh = reinterpret_cast<std::uintptr_t>(self.Register(std::move(h)));
      return 0;
    });
  }

  static int Readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
                     fuse_readdir_flags) {
    (void)path;
    return Call(kReads, [&](Impl&) {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->dir == nullptr) return -EBADF;
      ::rewinddir(h->dir);
      for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it must be cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(h->dir);
        if (entry == nullptr) return errno == 0 ? 0 : -errno;
        struct stat st{};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // Offset 0 tells libfuse to collect the complete listing in one pass. That is why the
        // function starts with rewinddir and ignores the offset it was given.
        if (fill(buf, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
      }
    });
  }

  static int Releasedir(const char*, fuse_file_info* fi) {
    Impl* self = Self();
    if (Handle* h = HandleOf(fi)) self->Release(h);
    return 0;
  }

  static int Fsyncdir(const char*, int, fuse_file_info* fi) {
    return NameCall(Syncs(PathOf(fi)), [&](Impl&, NameJournal* names) {
      Handle* h = HandleOf(fi);
      if (h == nullptr || h->dir == nullptr) return -EBADF;
      // Tells the journal that this folder was synced. In the other name mode there is no journal
      // and the call has nothing to do.
      if (names != nullptr) names->FolderSynced(h->folder);
      return 0;
    });
  }

  static int Mkdir(const char* path, mode_t mode) {
    return NameCall(Changes(path), [&](Impl& self, NameJournal* names) {
      const std::string backing = self.Backing(path);
      if (::mkdir(backing.c_str(), mode) != 0) return -errno;
      if (names != nullptr) names->Created(backing);
      return 0;
    });
  }

  static int Mknod(const char* path, mode_t mode, dev_t device) {
    return NameCall(Changes(path), [&](Impl& self, NameJournal* names) {
      const std::string backing = self.Backing(path);
      if (::mknod(backing.c_str(), mode, device) != 0) return -errno;
      if (names != nullptr) names->Created(backing);
      return 0;
    });
  }

  static int Symlink(const char* target, const char* path) {
    return NameCall(Changes(path), [&](Impl& self, NameJournal* names) {
      const std::string backing = self.Backing(path);
      if (::symlink(target, backing.c_str()) != 0) return -errno;
      if (names != nullptr) names->Created(backing);
      return 0;
    });
  }

  static int Link(const char* from, const char* to) {
    return NameCall(Changes(from, to), [&](Impl& self, NameJournal* names) {
      const std::string backing = self.Backing(to);
      // The new name points at the same inode, so both names share one FileRecord. Only the new
      // one is journaled.
      if (::link(self.Backing(from).c_str(), backing.c_str()) != 0) return -errno;
      if (names != nullptr) names->Created(backing);
      return 0;
    });
  }

  static int Unlink(const char* path) {
    // Takes the names lock like the other name changes, but makes no journal entry.
    return NameCall(Changes(path), [&](Impl& self, NameJournal*) {
      return ::unlink(self.Backing(path).c_str()) == 0 ? 0 : -errno;
    });
  }

  static int Rmdir(const char* path) {
    return NameCall(Changes(path), [&](Impl& self, NameJournal*) {
      return ::rmdir(self.Backing(path).c_str()) == 0 ? 0 : -errno;
    });
  }

  static int Rename(const char* from, const char* to, unsigned int flags) {
    return NameCall(Changes(from, to), [&](Impl& self, NameJournal* names) {
      const std::string source = self.Backing(from);
      const std::string target = self.Backing(to);
      const bool journal = names != nullptr && (flags & RENAME_EXCHANGE) == 0;
      std::string kept;
      // Must run before the rename, which would otherwise destroy the file being replaced. With
      // RENAME_NOREPLACE nothing can be replaced, and exchanges are not journaled, so kept stays
      // empty in both cases.
      if (journal && (flags & RENAME_NOREPLACE) == 0) kept = names->KeepReplaced(target);
      if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        // errno is saved first, because DropKept may make system calls that overwrite it.
        int error = -errno;
        NameJournal::DropKept(kept);
        return error;
      }
      if (journal) names->Renamed(source, target, kept);
      return 0;
    });
  }

  static int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    // Like Chown and Utimens, this acts on the backing file at once. Such a change is not held as
    // pending, so a cut does not take it back.
    return Call(Changes(path != nullptr ? path : PathOf(fi)), [&](Impl& self) {
      Handle* h = HandleOf(fi);
      int rc = h != nullptr && h->fd >= 0 ? ::fchmod(h->fd, mode)
                                          : ::chmod(self.Backing(path).c_str(), mode);
      return rc == 0 ? 0 : -errno;
    });
  }

  static int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    return Call(Changes(path != nullptr ? path : PathOf(fi)), [&](Impl& self) {
      Handle* h = HandleOf(fi);
      int rc = h != nullptr && h->fd >= 0 ? ::fchown(h->fd, uid, gid)
                                          : ::lchown(self.Backing(path).c_str(), uid, gid);
      return rc == 0 ? 0 : -errno;
    });
  }

  static int Utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    return Call(Changes(path != nullptr ? path : PathOf(fi)), [&](Impl& self) {
      Handle* h = HandleOf(fi);
      int rc = h != nullptr && h->fd >= 0
                   ? ::futimens(h->fd, tv)
                   : ::utimensat(AT_FDCWD, self.Backing(path).c_str(), tv, AT_SYMLINK_NOFOLLOW);
      return rc == 0 ? 0 : -errno;
    });
  }

  static int Statfs(const char* path, struct statvfs* st) {
    return Call(kReads, [&](Impl& self) {
      return ::statvfs(self.Backing(path).c_str(), st) == 0 ? 0 : -errno;
    });
  }

  static fuse_operations Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = Getattr;
    ops.access = Access;
    ops.readlink = Readlink;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    // Truncate is overloaded; the type of the ops field selects the version that takes a path.
    ops.truncate = Truncate;
    ops.fallocate = Fallocate;
    ops.fsync = Fsync;
    ops.flush = Flush;
    ops.release = ReleaseFile;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.releasedir = Releasedir;
    ops.fsyncdir = Fsyncdir;
    ops.mkdir = Mkdir;
    ops.mknod = Mknod;
    ops.symlink = Symlink;
    ops.link = Link;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.rename = Rename;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.utimens = Utimens;
    ops.statfs = Statfs;
    return ops;
  }

  // ---- mounting -------------------------------------------------------------

  bool WaitForLoopEnd(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(loopMutex);
    return loopEnded.wait_for(lock, deadline, [this] { return loopDone; });
  }

  // Forces every request of the connection to fail, through the FUSE
  // control file system (mounted here when it is not yet).
  void AbortConnection() const {
    const std::string connections = "/sys/fs/fuse/connections";
    std::error_code ec;
    // The folder is named after the minor device number: minor 57 gives
    // /sys/fs/fuse/connections/57. If it is not there, the control file system is mounted first.
    if (!std::filesystem::exists(connections + "/" + std::to_string(minor(mountDev)), ec)) {
      ::mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
    }
    std::ofstream abort(connections + "/" + std::to_string(minor(mountDev)) + "/abort");
    abort << "1\n";
  }
};

PowerLossServer::PowerLossServer() = default;

PowerLossServer::~PowerLossServer() { Unmount(); }

bool PowerLossServer::Mount(const Options& options, std::string* why) {
  // An earlier mount of this object is taken down first, so at most one Impl is in use here.
  Unmount();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  std::error_code ec;
  impl->backing = std::filesystem::canonical(options.backing, ec).string();
  if (ec) {
    *why = "backing folder " + options.backing.string() + ": " + ec.message();
    return false;
  }
  if (options.names == NameMode::kWhenFolderSynced) {
    // The stash lies beside the backing folder, not inside it, so it does not show up in the
    // mount. Unmount deletes it.
    impl->stash = impl->backing + ".stash";
    std::filesystem::create_directories(impl->stash, ec);
    if (ec) {
      *why = "stash folder " + impl->stash + ": " + ec.message();
      return false;
    }
    impl->names = std::make_unique<NameJournal>(impl->stash);
  }

  const std::string mountOptions = "fsname=" + MountSource(::getpid()) + ",subtype=powercut";
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "powercut");
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, mountOptions.c_str());
  fuse_operations ops = Impl::Operations();
  // ops may be a local variable because libfuse copies the table. The last argument becomes the
  // private_data that Self reads.
  impl->fuse = fuse_new(&args, &ops, sizeof ops, impl.get());
  fuse_opt_free_args(&args);
  if (impl->fuse == nullptr) {
    *why = "fuse_new failed";
    return false;
  }
  if (fuse_mount(impl->fuse, options.mountpoint.c_str()) != 0) {
    *why = "fuse_mount on " + options.mountpoint.string() + " failed (see the libfuse message above)";
    fuse_destroy(impl->fuse);
    return false;
  }
  Impl* raw = impl.get();
  // The thread keeps the raw pointer, which stays valid when impl is moved into impl_ below, since
  // only ownership moves and not the object. Up to 32 threads may serve calls at once, hence the
  // locking in Impl.
  raw->loop = std::thread([raw] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, 32);
    fuse_loop_mt(raw->fuse, config);
    fuse_loop_cfg_destroy(config);
    std::lock_guard<std::mutex> lock(raw->loopMutex);
    raw->loopDone = true;
    raw->loopEnded.notify_all();
  });
  impl_ = std::move(impl);
  // The kernel holds every call until the connection's first request is
  // answered; a loop that never answers must not hang the caller.
  if (!raw->WaitForInit(kLoopEndDeadline)) {
    *why = "the file system did not start serving on " + options.mountpoint.string();
    // impl_ is already set at this point, so the ordinary teardown can stop the loop and free
    // everything.
    Unmount();
    return false;
  }
  struct stat st{};
  // This stat is answered by our own Getattr, so it must wait until the loop is serving.
  if (::stat(options.mountpoint.c_str(), &st) == 0) raw->mountDev = st.st_dev;
  return true;
}

bool PowerLossServer::Unmount() {
  if (!impl_) return true;
  Impl& impl = *impl_;
  // The loop ends when the kernel lets go of the connection (reads on it
  // fail with ENODEV), which a lazy unmount brings about once no process
  // uses the mount any more. A process that still holds a file on it keeps
  // the connection; past a short wait it is aborted, which fails that
  // process's calls.
  ::umount2(impl.options.mountpoint.c_str(), MNT_DETACH);
  bool ended = impl.WaitForLoopEnd(kLetGoDeadline);
  if (!ended) {
    impl.AbortConnection();
    ended = impl.WaitForLoopEnd(kLoopEndDeadline);
  }
  if (!ended) {
    // The serving threads are stuck: leave them (and their state) behind;
    // the process ends soon after.
    impl.loop.detach();
    (void)impl_.release();
    // impl_ is empty from here on, so this object behaves as if nothing were mounted, while the
    // detached threads can still use the Impl left to them.
    return false;
  }
  // The order matters: the threads must be gone before the fuse object is destroyed, and leftover
  // handles must be freed before impl_ is reset, because the set holds plain pointers.
  impl.loop.join();
  fuse_unmount(impl.fuse);
  fuse_destroy(impl.fuse);
  impl.ReleaseLeftoverHandles();
  if (!impl.stash.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(impl.stash, ec);
  }
  impl_.reset();
  return true;
}

CutSummary PowerLossServer::Cut(CutMode mode, std::uint64_t seed) {
  // Without a mount the result is an empty summary and no cut takes place.
  if (!impl_) return {};
  return impl_->DoCut(mode, seed);
}

void PowerLossServer::CutAtOperation(std::uint64_t nth, CutMode mode, std::uint64_t seed,
                                     std::vector<std::string> pathParts, bool syncsOnly) {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->cutMutex);
  // nth counts matching calls from now on, not from the mount: 1 fires on the next one and 0
  // disarms. A new call replaces whatever was armed before.
  impl_->armedRemaining = nth;
  impl_->armedPaths = std::move(pathParts);
  impl_->armedSyncsOnly = syncsOnly;
  impl_->armedMode = mode;
  impl_->armedSeed = seed;
}

bool PowerLossServer::WaitForCut(std::chrono::milliseconds timeout) {
  if (!impl_) return false;
  std::unique_lock<std::mutex> lock(impl_->cutMutex);
  // DoCut sets cut, then takes cutMutex, then notifies, so a waiter cannot miss the wake-up
  // between its check and its sleep. Returns false on timeout, and at once with true if the cut
  // has already happened.
  return impl_->cutDone.wait_for(lock, timeout, [this] { return impl_->cut.load(); });
}

bool PowerLossServer::IsCut() const { return impl_ && impl_->cut.load(); }

std::optional<CutSummary> PowerLossServer::LastCut() const {
  if (!impl_) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->cutMutex);
  return impl_->last;
}

std::uint64_t PowerLossServer::MutatingOperations() const {
  return impl_ ? impl_->mutations.load() : 0;
}

// 0 means that nothing is mounted, or that the stat at the end of Mount failed.
dev_t PowerLossServer::MountDevice() const { return impl_ ? impl_->mountDev : 0; }

}  // namespace powercut
