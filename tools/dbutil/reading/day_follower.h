// Following the day files of a Log folder as rows land, for `log follow`
// and `ship`. Every day file in place is followed, the newest and the older
// ones alike, for as long as the follower runs: the host's writer puts an
// item into the file of the item's own date, so rows still land in an
// earlier day's file (a batch held over midnight, an item that the host
// stamped itself, another process writing an older day). Day files that
// appear later are followed from their first row.
//
// Each day has a position, the highest logNo read from it; a read delivers
// the rows behind it, oldest day first. A day is due for a read when its
// files changed since it was last read (size, modification time and inode
// of the file and of its "-wal"), and for a short while after a change: the
// write of a commit's frames comes before the commit is visible in the WAL
// index, so a read right at the write may not see it yet.
//
// Wake-ups are events: inotify on the Log folder reports each write to a
// day file or its "-wal" and each day file made, moved in or removed. The
// "-shm" is never watched (readers map it). Where inotify cannot be had (no
// such facility, the limit of watches reached), the same check runs every
// fallback interval instead.
//
// Thread-safety: a DayFollower belongs to one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reading/log_scan.h"

namespace dbutil {

class DayFollower {
 public:
  // Where a day that the follower meets for the first time starts: its rows
  // with a logNo above the result are delivered. existedAtStart: the day
  // file was in place when the follower was made.
  using StartRule = std::function<int64_t(const Date& day, bool existedAtStart)>;

  // Lists the folder's day files and sets up the watch; reads nothing yet.
  DayFollower(LogScan& scan, std::string folder, StartRule start);
  ~DayFollower();
  DayFollower(const DayFollower&) = delete;
  DayFollower& operator=(const DayFollower&) = delete;

  // Reads the rows behind the positions of the due days, oldest day first.
  // The sink returns false to stop after the row it was given; that day
  // stays due. Returns the rows delivered.
  uint64_t ReadDue(const RowSink& sink);

  // Waits until a day may have changed, at most `longest` (sooner while a
  // change is settling), or until a stop signal (StopWakeFd).
  void Wait(std::chrono::milliseconds longest);

  // The days followed, each with its position.
  const std::map<Date, int64_t>& positions() const { return positions_; }
  // Sets a day's position (a caller that learnt where a reader of the rows
  // stands) and makes the day due.
  void SetPosition(const Date& day, int64_t after);
  // The days whose files changed since their last read, or whose last read
  // was stopped: the days that the next ReadDue reads.
  std::vector<Date> DueDays();

  // False when wake-ups come from the fallback interval alone.
  bool eventDriven() const { return watch_ >= 0; }

 private:
  struct Signature {
    ino_t inode = 0, walInode = 0;
    off_t size = -1, walSize = -1;
    int64_t mtimeNs = 0, walMtimeNs = 0;
    bool operator==(const Signature&) const = default;
  };
  struct DayState {
    Signature read;      // the files as they were at the last read
    Signature seen;      // the files as last looked at
    std::chrono::steady_clock::time_point changedAt{};
    bool stopped = false;  // the sink stopped the last read early
    bool fresh = true;     // not read yet
  };

  Signature SignatureOf(const Date& day) const;
  void Relist();
  void DrainEvents();
  bool Settling(const DayState& state, std::chrono::steady_clock::time_point now) const;

  LogScan& scan_;
  std::string folder_;
  StartRule start_;
  std::map<Date, int64_t> positions_;
  std::map<Date, DayState> states_;
  std::map<std::string, Date> byName_;  // "2026-03-01.mdb" -> its date
  int watch_ = -1;                      // the inotify descriptor
  bool relist_ = false;                 // an entry came or went
  std::chrono::steady_clock::time_point lastSweep_;
};

}  // namespace dbutil
