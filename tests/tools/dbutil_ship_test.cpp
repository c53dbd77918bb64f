// dbutil ship into a real PostgreSQL started by the test: every row once
// with its bytes, resuming behind what the target holds, late rows of an
// earlier day, a clean end on SIGTERM, and one clear sentence (exit 1) for
// each fault that waiting cannot mend.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "dbutil_runner.h"
#include "ship_support.h"

namespace dbutil_test {
namespace {

class DbutilShipTest : public DbutilFixture {
 protected:
  void SetUp() override {
    REQUIRE_POSTGRES();
    database_ = NewDatabase();
    std::vector<SeedRow> march;
    for (int i = 0; i < 40; ++i) march.push_back({10, i, 0, i % 5 + 1, "march " + std::to_string(i)});
    march.push_back({11, 0, 0, 2, "tab\there, line\nbreak, back\\slash"});
    march.push_back({11, 1, 0, 3, std::string("not utf-8: \xff\xfe end")});
    SeedDay(DayFile(2026, 3, 1), 2026, 3, 1, march);
    std::vector<SeedRow> april;
    for (int i = 0; i < 25; ++i) april.push_back({8, i, 0, 1, "april " + std::to_string(i)});
    SeedDay(DayFile(2026, 4, 2), 2026, 4, 2, april);
  }
  std::string Target() const { return SharedCluster().ConnInfo(database_); }
  Result Ship(std::vector<std::string> more) {
    std::vector<std::string> args{"ship", "--to", Target(), "--host-id", "pump-1"};
    args.insert(args.end(), more.begin(), more.end());
    return Dbutil(args);
  }
  // Polls the target until it holds the rows of the folder.
  bool WaitForTarget(const std::string& host) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string out;
    while (std::chrono::steady_clock::now() < until) {
      const bool made = SharedCluster().Psql(database_, "SELECT to_regclass('event_log') IS NOT NULL", &out) && out == "t\n";
      if (made && TargetRows(database_) == FolderRows(host, LogDir())) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  std::string database_;
};

TEST_F(DbutilShipTest, ShipsEveryRowOnceWithItsBytesAndGoesOnBehindTheTarget) {
  const auto before = TreeSnapshot(data_.path());
  Result first = Ship({"--once"});
  const auto after = TreeSnapshot(data_.path());
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(TargetRows(database_), FolderRows("pump-1", LogDir()));
  EXPECT_EQ(TargetRows(database_).size(), 67u);
  // Reading stayed read-only: no byte and no name changed.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, content] : before) {
    EXPECT_TRUE(after.count(name) != 0 && after.at(name) == content) << name << " changed";
  }

  // The note that is not UTF-8: readable text, and its bytes beside it.
  std::string out;
  ASSERT_TRUE(SharedCluster().Psql(
      database_,
      "SELECT note, encode(note_bytes, 'hex') FROM event_log WHERE note_bytes IS NOT NULL", &out));
  EXPECT_EQ(out, "not utf-8: \xef\xbf\xbd\xef\xbf\xbd end|6e6f74207574662d383a20fffe20656e64\n");
  // log_time is the stamp as a point in time.
  ASSERT_TRUE(SharedCluster().Psql(
      database_, "SELECT count(*) FROM event_log WHERE log_time <> to_timestamp(0) + stamp * interval '1 microsecond'", &out));
  EXPECT_EQ(out, "0\n");

  // More rows, in the newest and in an older day: the next run ships just
  // those, and a run with nothing new changes nothing.
  AppendRows(DayFile(2026, 3, 1), LocalStampOf(2026, 3, 1, 23, 59, 0), {"late in march"});
  AppendRows(DayFile(2026, 4, 2), LocalStampOf(2026, 4, 2, 9, 0, 0), {"more april", "and more"});
  for (int run = 0; run < 2; ++run) {
    Result again = Ship({"--once"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(TargetRows(database_), FolderRows("pump-1", LogDir()));
  }
  // The table is partitioned by day, one partition a day.
  ASSERT_TRUE(SharedCluster().Psql(
      database_, "SELECT string_agg(c.relname, ',' ORDER BY c.relname) FROM pg_inherits i "
                 "JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'event_log'::regclass", &out));
  EXPECT_EQ(out, "event_log_20260301,event_log_20260402\n");
}

TEST_F(DbutilShipTest, FollowsEveryDayAndEndsCleanlyOnSigterm) {
  db_test::TempDir statusFolder;
  const std::string status = (statusFolder.path() / "ship.status").string();
  Background ship(WithDataDir({"ship", "--to", Target(), "--host-id", "pump-1", "--status", status}));
  ASSERT_TRUE(WaitForTarget("pump-1"));
  // A batch held over midnight: rows land in the older day's file.
  AppendRows(DayFile(2026, 3, 1), LocalStampOf(2026, 3, 1, 23, 59, 59), {"held", "over"});
  AppendRows(DayFile(2026, 4, 2), LocalStampOf(2026, 4, 2, 9, 0, 0), {"newest"});
  EXPECT_TRUE(WaitForTarget("pump-1"));
  EXPECT_EQ(TargetRows(database_).size(), 70u);
  ship.Signal(SIGTERM);
  const Result result = ship.Wait();
  EXPECT_EQ(result.code, 0) << result.err;
  // The status for monitoring, renewed to the end.
  const nlohmann::json state = nlohmann::json::parse(db_test::ReadWholeFile(status));
  EXPECT_EQ(state["host_id"], "pump-1");
  EXPECT_EQ(state["state"], "following");
  EXPECT_EQ(state["rows_shipped"], 70);
  EXPECT_GE(state["lag_seconds"].get<double>(), 0);
}

// A port on which something takes the connection and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(DbutilShipTest, FaultsThatWaitingCannotMendEndWithOneSentence) {
  std::string out;
  ASSERT_TRUE(SharedCluster().Psql(
      database_, "CREATE ROLE shipper LOGIN PASSWORD 'right'; "
                 "CREATE TABLE other_shape (host_id text, day date, log_no integer); "
                 "GRANT ALL ON SCHEMA public TO shipper",
      &out))
      << out;
  // Another host shipped under the same id first.
  ASSERT_EQ(Dbutil({"ship", "--to", Target(), "--host-id", "pump-1", "--once"}).code, 0);
  db_test::TempDir other;
  std::filesystem::copy(data_.path(), other.path(), std::filesystem::copy_options::recursive);
  std::vector<SeedRow> otherRows;
  for (int i = 0; i < 30; ++i) otherRows.push_back({9, i, 0, 1, "another host " + std::to_string(i)});
  SeedDay(other.path() / "Log" / DayFile(2026, 4, 2).filename(), 2026, 4, 2, otherRows);

  SilentServer silent;
  const std::string port = std::to_string(SharedCluster().port());
  db_test::TempDir empty;
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"host id clash",
       {"--data-dir", other.path().string(), "ship", "--to", Target(), "--host-id", "pump-1", "--once"},
       "row 25 of 2026-04-02 under host id \"pump-1\" is in the target as"},
      {"table of another shape",
       {"ship", "--to", Target(), "--table", "other_shape", "--once"},
       "the table other_shape at postgres@"},
      {"wrong password",
       {"ship", "--to", SharedCluster().TcpConnInfo(database_, "shipper", "wrong"), "--once"},
       "refused the login (password authentication failed for user \"shipper\")"},
      {"no such database",
       {"ship", "--to", SharedCluster().ConnInfo("no_such_db"), "--once"},
       "has no such database (database \"no_such_db\" does not exist)"},
      {"nothing listening",
       {"ship", "--to", "postgresql://shipper@127.0.0.1:1/db", "--once"},
       "cannot reach PostgreSQL at shipper@127.0.0.1:1/db (Connection refused)"},
      {"a server that never answers",
       {"ship", "--to", "host=127.0.0.1 port=" + std::to_string(silent.port()) +
        " user=shipper dbname=db connect_timeout=1", "--once"},
       "took the connection but never answered"},
      {"not a data folder",
       {"--data-dir", (empty.path() / "nothing").string(), "ship", "--to", Target(), "--once"},
       "there is no data folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result =
        dbutil_test::Run(c.args[0] == "--data-dir" ? c.args : WithDataDir(c.args));
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.find("wrong password"), std::string::npos);  // never echoed
  }
  // The right password over TCP ships; the other shape was left alone.
  const Result right = Dbutil({"ship", "--to", SharedCluster().TcpConnInfo(database_, "shipper", "right"),
                               "--host-id", "pump-2", "--table", "fleet", "--once"});
  EXPECT_EQ(right.code, 0) << right.err;
  ASSERT_TRUE(SharedCluster().Psql(database_, "SELECT count(*) FROM fleet; SELECT count(*) FROM "
                                              "information_schema.columns WHERE table_name = 'other_shape'", &out));
  EXPECT_EQ(out, "67\n3\n");
}

}  // namespace
}  // namespace dbutil_test
