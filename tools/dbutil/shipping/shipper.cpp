#include "shipping/shipper.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "base/stop_signal.h"
#include "base/tool_error.h"
#include "output/log_output.h"
#include "output/output.h"
#include "reading/data_folder.h"
#include "reading/day_follower.h"
#include "reading/environment.h"
#include "reading/log_scan.h"
#include "shipping/copy_rows.h"
#include "shipping/pg_connection.h"
#include "shipping/ship_table.h"

namespace dbutil {
namespace {

using Clock = std::chrono::steady_clock;

// Rows per transaction at most: large enough that a catch-up is a bulk
// copy, small enough that a batch lost to a crash is read again quickly.
constexpr uint64_t kBatchRows = 50000;
// COPY data is handed to libpq in pieces of this size: the memory of the
// shipper stays bounded whatever the backlog.
constexpr size_t kSendBytes = 256 * 1024;
constexpr auto kFirstPause = std::chrono::milliseconds(100);
constexpr auto kLongestPause = std::chrono::milliseconds(4000);
constexpr auto kReportInterval = std::chrono::milliseconds(1000);

// A row of a day that has no partition yet: the batch is given up and
// made again once the partition is there.
struct NeedsPartition {
  Date day;
};

// Waits up to the pause, less when a stop signal comes.
void Pause(std::chrono::milliseconds pause) {
  struct pollfd wake = {StopWakeFd(), POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(pause.count()));
}

std::string MachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    throw ToolError("the machine has no host name to ship under: give one with --host-id");
  }
  return name;
}

std::string RowWords(const std::string& dateTime, const std::string& type, const std::string& note) {
  return fmt::format("{}, type {}, \"{}\"", dateTime, type, TerminalSafe(note));
}

class Shipper {
 public:
  explicit Shipper(const ShipOptions& options)
      : options_(options),
        hostId_(options.hostId.empty() ? MachineName() : options.hostId),
        hostField_(CopyTextField(hostId_)),
        scan_(LogFilter{}, LogDir()),
        follower_(scan_, LogDir(), [](const Date&, bool) { return int64_t{0}; }),
        started_(Clock::now()) {}

  int Run() {
    Connect();  // the first connection: a failure ends the command
    Resync();
    for (;;) {
      try {
        const uint64_t rows = Batch();
        TellProblems(scan_.TakeProblems());  // a day file that cannot be read whole
        Report(false);
        if (StopRequested()) break;
        if (rows == 0) {
          if (options_.once) break;
          follower_.Wait(std::chrono::milliseconds(1000));
        }
      } catch (const NeedsPartition& missing) {
        Abandon();
        EnsurePartition(*connection_, options_.table, missing.day, partitions_);
      } catch (const PgError& error) {
        if (error.fault() == PgFault::kConflict) {
          // Rows of this key are there already: learn from the target
          // whose they are (Resync stops on another host's rows).
          Abandon();
          Resync();
        } else if (error.passing()) {
          state_ = "target down";
          connection_.reset();
          if (!Reconnect(error)) break;  // stopped while waiting
        } else {
          throw;
        }
      }
    }
    Report(true);
    return scan_.anySerious() ? 1 : 0;
  }

 private:
  void Connect() {
    connection_ = std::make_unique<PgConnection>(options_.to);
    PrepareTable(*connection_, options_.table, options_.createSchema);
    partitions_ = PartitionDays(*connection_, options_.table);
    inTransaction_ = false;
  }

  // Until the target answers again (true), or a stop signal (false).
  // Faults that waiting cannot mend (a refused login) end the command.
  bool Reconnect(const PgError& first) {
    fmt::print(stderr,
               "dbutil: {}; shipping waits and tries again (the day files keep the rows)\n",
               first.what());
    auto pause = kFirstPause;
    while (!StopRequested()) {
      Pause(pause);
      pause = std::min(pause * 2, kLongestPause);
      if (StopRequested()) break;
      try {
        Connect();
        Resync();
        fmt::print(stderr, "dbutil: PostgreSQL at {} answers again; shipping goes on\n",
                   connection_->target());
        return true;
      } catch (const PgError& error) {
        connection_.reset();
        if (!error.passing()) throw;
      }
      Report(false);
    }
    return false;
  }

  // Where the target stands for each day that has a file here; the row
  // there must be this host's own.
  void Resync() {
    std::string days = "{";
    for (const auto& [day, position] : follower_.positions()) {
      days += (days.size() > 1 ? "," : "") + DateText(day);
    }
    days += "}";
    const std::string table = connection_->Identifier(options_.table);
    const auto rows = connection_->Exec(
        fmt::format("SELECT d::text, t.log_no, t.stamp, t.log_type, "
                    "coalesce(t.note_bytes, convert_to(t.note, 'UTF8')) "
                    "FROM unnest($2::date[]) AS d CROSS JOIN LATERAL "
                    "(SELECT log_no, stamp, log_type, note, note_bytes FROM {} "
                    "WHERE host_id = $1 AND day = d ORDER BY log_no DESC LIMIT 1) t",
                    table),
        {hostId_, days});
    std::map<Date, int64_t> positions;
    for (const auto& [day, position] : follower_.positions()) positions[day] = 0;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
      const auto day = ParseDate(PQgetvalue(rows.get(), i, 0));
      if (!day) continue;
      const int64_t logNo = std::stoll(PQgetvalue(rows.get(), i, 1));
      const int64_t stamp = std::stoll(PQgetvalue(rows.get(), i, 2));
      const int32_t type = std::stoi(PQgetvalue(rows.get(), i, 3));
      size_t size = 0;
      unsigned char* bytes = PQunescapeBytea(
          reinterpret_cast<const unsigned char*>(PQgetvalue(rows.get(), i, 4)), &size);
      const std::string note(reinterpret_cast<const char*>(bytes), bytes != nullptr ? size : 0);
      PQfreemem(bytes);
      CheckOwnRow(*day, logNo, stamp, type, note);
      positions[*day] = logNo;
    }
    for (const auto& [day, position] : positions) follower_.SetPosition(day, position);
    committed_ = positions;
  }

  void CheckOwnRow(const Date& day, int64_t logNo, int64_t stamp, int32_t type,
                   const std::string& note) {
    const auto own = scan_.RowAt(day, logNo);
    if (own && own->logTime == stamp && own->logType == type && own->note == note) return;
    const std::string theirs =
        RowWords(DateTimeText(stamp), std::to_string(type), note);
    if (!own) {
      const int64_t last = scan_.LastNo(day).value_or(0);
      throw ToolError(fmt::format(
          "the target holds row {} of {} under host id \"{}\" ({}), but this host's day file "
          "of {} ends at row {}: another host ships under the same id (give each host its own "
          "--host-id), or this day file was restored from an older copy",
          logNo, DateText(day), hostId_, theirs, DateText(day), last));
    }
    throw ToolError(fmt::format(
        "row {} of {} under host id \"{}\" is in the target as ({}) but is ({}) here: another "
        "host ships under the same id (give each host its own --host-id), or this day file was "
        "restored from an older copy",
        logNo, DateText(day), hostId_, theirs,
        RowWords(DateTimeText(own->logTime), std::to_string(own->logType), own->note)));
  }

  // Gives up the batch in progress: its rows are read again.
  void Abandon() {
    if (connection_ && inTransaction_) {
      PQputCopyEnd(connection_->handle(), "abandoned");
      while (PGresult* result = PQgetResult(connection_->handle())) PQclear(result);
      PgResult rollback(PQexec(connection_->handle(), "ROLLBACK"));
    }
    inTransaction_ = false;
    for (const auto& [day, position] : follower_.positions()) {
      auto committed = committed_.find(day);
      follower_.SetPosition(day, committed != committed_.end() ? committed->second : 0);
    }
  }

  // One transaction of the rows that are due; returns how many committed.
  uint64_t Batch() {
    for (const Date& day : follower_.DueDays()) {
      EnsurePartition(*connection_, options_.table, day, partitions_);
    }
    std::string buffer;
    uint64_t rows = 0;
    int64_t lastStamp = 0;
    bool copying = false;
    follower_.ReadDue([&](const LogRow& row) {
      if (partitions_.count(row.day) == 0) throw NeedsPartition{row.day};
      if (!copying) {
        inTransaction_ = true;
        connection_->Exec("BEGIN");
        connection_->BeginCopy(fmt::format("COPY {} ({}) FROM STDIN",
                                           connection_->Identifier(options_.table),
                                           kCopyColumns));
        copying = true;
      }
      AppendCopyRow(buffer, hostField_, row);
      if (buffer.size() >= kSendBytes) {
        connection_->Send(buffer);
        buffer.clear();
      }
      lastStamp = row.logTime;
      ++rows;
      return rows < kBatchRows && !StopRequested();
    });
    if (rows == 0) {
      caughtUp_ = true;
      return 0;
    }
    connection_->Send(buffer);
    connection_->EndCopy();
    connection_->Exec("COMMIT");
    inTransaction_ = false;
    committed_ = follower_.positions();
    shipped_ += rows;
    lastStamp_ = lastStamp;
    lastCommit_ = NowStamp();
    caughtUp_ = rows < kBatchRows;
    state_ = caughtUp_ ? "following" : "catching up";
    return rows;
  }

  // Lag: while catching up, how far the last shipped row is behind now;
  // once caught up, how long the last row took from its stamp to its commit.
  double LagSeconds() const {
    if (lastStamp_ == 0) return 0;
    const int64_t until = caughtUp_ ? lastCommit_ : NowStamp();
    return static_cast<double>(until - lastStamp_) / 1e6;
  }

  void Report(bool last) {
    const auto now = Clock::now();
    if (!last && now - lastReport_ < kReportInterval) return;
    lastReport_ = now;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(shipped_) / elapsed : 0;
    if (!options_.statusFile.empty()) WriteStatus(rate);
    const bool line = options_.statusEvery > 0 &&
                      std::chrono::duration<double>(now - lastLine_).count() >= options_.statusEvery;
    if (line || last) {
      lastLine_ = now;
      if (line || isatty(STDERR_FILENO)) {
        fmt::print(stderr, "dbutil ship: {}, {} rows shipped ({:.0f} rows/s), lag {:.3f} s\n",
                   state_, shipped_, rate, LagSeconds());
      }
    } else if (isatty(STDERR_FILENO) && !caughtUp_) {
      fmt::print(stderr, "\rdbutil ship: catching up, {} rows shipped ({:.0f} rows/s), {:.0f} s behind ",
                 shipped_, rate, LagSeconds());
    }
  }

  // Written aside and renamed over the file, so that a monitor never reads
  // half of it.
  void WriteStatus(double rate) {
    Json status = Json::object();
    status["host_id"] = hostId_;
    status["target"] = connection_ ? connection_->target() : TargetName(options_.to);
    status["state"] = state_;
    status["rows_shipped"] = shipped_;
    status["rows_per_second"] = rate;
    status["lag_seconds"] = LagSeconds();
    status["last_commit"] = lastCommit_ != 0 ? LocalTimeText(lastCommit_, TimeStyle::kIso) : "";
    status["updated"] = LocalTimeText(NowStamp(), TimeStyle::kIso);
    const std::string text = JsonLine(status) + "\n";
    const std::string aside = options_.statusFile + ".tmp";
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      const int why = errno;
      if (fd >= 0) ::close(fd);
      throw ToolError(fmt::format("cannot write the status file {}: {}", options_.statusFile,
                                  std::strerror(why)));
    }
    ::close(fd);
    if (::rename(aside.c_str(), options_.statusFile.c_str()) != 0) {
      throw ToolError(fmt::format("cannot write the status file {}: {}", options_.statusFile,
                                  std::strerror(errno)));
    }
  }

  const ShipOptions& options_;
  const std::string hostId_;
  const std::string hostField_;
  LogScan scan_;
  DayFollower follower_;
  std::unique_ptr<PgConnection> connection_;
  std::set<Date> partitions_;
  std::map<Date, int64_t> committed_;  // the positions that the target holds
  bool inTransaction_ = false;
  uint64_t shipped_ = 0;
  int64_t lastStamp_ = 0;
  int64_t lastCommit_ = 0;
  bool caughtUp_ = false;
  std::string state_ = "catching up";
  Clock::time_point started_;
  Clock::time_point lastReport_{};
  Clock::time_point lastLine_ = Clock::now();
};

}  // namespace

int Ship(const ShipOptions& options) {
  TargetName(options.to);  // a target that is no connection string is a usage error
  RequireDataFolder();
  InstallStreamStopHandlers();
  Shipper shipper(options);
  return shipper.Run();
}

}  // namespace dbutil
