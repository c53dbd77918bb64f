// A host process for the power-cut test, linked like a real host against
// libdb_utils.so and libhost_services.so. The data folder and the master
// key come from DB_UTILS_DATA_DIR and DB_UTILS_MASTER_KEY_FILE.
//
//   powercut_host work <run> [migrate | newday <stamp>]
//     Starts the library and, until it is killed, logs through the entry
//     points from 4 threads, writes forced rows, inserts accounts, changes
//     their passwords and deletes some, inserts and deletes bookmarks, and
//     searches today's log. With "migrate" the main thread then migrates the
//     old-format files; with "newday" it logs one item stamped <stamp>,
//     whose day file the writer creates from the template.
//   powercut_host recover <run> <logins file>
//     Starts the library on the folder as the power came back, migrates
//     again when an old-format file is still waiting, logs one queued and
//     one forced row, waits until a search finds them, and tries each login
//     of the file ("<user> <password>" per line).
//
// Reports go to descriptor 3, one line per event, written with plain
// write() after the call they report returned (a line shorter than
// PIPE_BUF is atomic on a pipe and survives the kill):
//   D <year> <month> <day>      the day taken as today, once
//   ready | init 0              _db_utils_Init returned 1 | 0
//   F <seq>                     the forced row "r<run> forced <seq>" returned 1
//   S <logNo> <note>            a search delivered this row of today's log
//   UA <seq> I|U <password>     an account insert | password change begins
//   UA <seq> D                  an account delete begins
//   UI <seq> <usKey>            the insert of "r<run>u<seq>" returned 1
//   UN <seq> <usNo>             its number, from a search
//   UU <seq> <usKey>            the password change returned 1
//   UD <seq>                    the delete returned 1
//   MA <seq> I|D                a bookmark insert | delete begins
//   MI <seq>                    the insert of "r<run>m<seq>" returned 1
//   MN <seq> <bmNo>             its number, from a search
//   MD <seq>                    the delete returned 1
//   X <what>                    a call returned 0; that thread stops
//   migrating | migrated        around _db_utils_Update(1)
//   remigrated | forced <r> | logged <0|1> | login <user> <r> | done    (recover)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "db_utils/host_services.h"

namespace {

constexpr int kReportFd = 3;

__attribute__((format(printf, 1, 2))) void Report(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n <= 0) return;
  std::size_t len = std::min(static_cast<std::size_t>(n), sizeof line - 2);
  line[len++] = '\n';
  ssize_t ignored = write(kReportFd, line, len);
  (void)ignored;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string g_run;
CALTIME g_today{};

// 4 threads at about 250 items/s each, through every queuing entry point.
void Logger(int which) {
  for (long long i = 1;; ++i) {
    char text[96];
    std::snprintf(text, sizeof text, "r%s w%d %lld", g_run.c_str(), which, i);
    switch (i % 6) {
      case 0: _db_log_System(text); break;
      case 1: _db_log_User("op", text); break;
      case 2: _db_log_Network("10.0.0.1", text); break;
      case 3: _db_log_Event(which, text); break;
      case 4: _db_log_Direct(7, text); break;
      default: {
        DB_LOG_ITEM item{};
        _host_time_Now(&item.logTime);
        item.logType = 5;
        std::snprintf(item.logNote, sizeof item.logNote, "%s", text);
        _db_log_Insert(&item);
      }
    }
    Pause(4);
  }
}

void Forced() {
  for (long long seq = 1;; ++seq) {
    char text[96];
    std::snprintf(text, sizeof text, "r%s forced %lld", g_run.c_str(), seq);
    if (_db_log_SystemForced(text) != 1) {
      Report("X forced %lld", seq);
      return;
    }
    Report("F %lld", seq);
    Pause(2);
  }
}

void Searcher() {
  DB_LOG_LIST list{};
  long long last = 0;
  for (;;) {
    DB_LOG_QUERY query{};
    query.date = g_today;
    query.pageSize = 200;
    query.logNoFrom = last + 1;
    if (_db_log_Search(&query, &list, nullptr) != 1) {
      Report("X search");
      return;
    }
    for (std::uint32_t i = 0; i < list.count; ++i) {
      const DB_LOG_ITEM* item = list.items[i];
      Report("S %lld %s", static_cast<long long>(item->logNo), item->logNote);
      if (item->logNo > last) last = item->logNo;
    }
    if (list.count == 0) Pause(5);
  }
}

// The number of the one account or bookmark that a search by name finds.
bool AccountNumber(const char* user, int64_t* usNo) {
  static DB_USER_LIST list{};  // reused: the library owns its items
  list.count = 0;
  DB_USER_QUERY query{};
  std::snprintf(query.usUser, sizeof query.usUser, "%s", user);
  if (_db_user_Search(&query, &list) != 1 || list.count != 1) return false;
  *usNo = list.items[0]->usNo;
  return true;
}

bool BookmarkNumber(const char* name, int64_t* bmNo) {
  static DB_MARK_LIST list{};
  DB_MARK_QUERY query{};
  std::snprintf(query.bmName, sizeof query.bmName, "%s", name);
  if (_db_mark_Search(&query, &list) != 1 || list.count != 1) return false;
  *bmNo = list.items[0]->bmNo;
  return true;
}

void Accounts() {
  for (long long seq = 1;; ++seq) {
    DB_USER_ITEM item{};
    std::snprintf(item.usName, sizeof item.usName, "power cut account %lld", seq);
    std::snprintf(item.usUser, sizeof item.usUser, "r%su%lld", g_run.c_str(), seq);
    std::snprintf(item.usPassword, sizeof item.usPassword, "p%lld.0", seq);
    item.usLevel = 2;
    Report("UA %lld I %s", seq, item.usPassword);
    if (_db_user_Insert(&item) != 1) return Report("X insert %lld", seq);
    Report("UI %lld %lld", seq, static_cast<long long>(item.usKey));
    if (!AccountNumber(item.usUser, &item.usNo)) return Report("X account number %lld", seq);
    Report("UN %lld %lld", seq, static_cast<long long>(item.usNo));
    for (int version = 1; version <= 2; ++version) {
      std::snprintf(item.usPassword, sizeof item.usPassword, "p%lld.%d", seq, version);
      Report("UA %lld U %s", seq, item.usPassword);
      if (_db_user_Update(&item) != 1) return Report("X update %lld", seq);
      Report("UU %lld %lld", seq, static_cast<long long>(item.usKey));
    }
    if (seq % 3 == 0) {
      Report("UA %lld D", seq);
      if (_db_user_Delete(&item.usNo) != 1) return Report("X delete %lld", seq);
      Report("UD %lld", seq);
    }
    Pause(2);
  }
}

void Bookmarks() {
  for (long long seq = 1;; ++seq) {
    DB_MARK_ITEM item{};
    item.bmTime = seq;
    std::snprintf(item.bmName, sizeof item.bmName, "r%sm%lld", g_run.c_str(), seq);
    std::snprintf(item.bmUser, sizeof item.bmUser, "power cut");
    std::snprintf(item.bmNote, sizeof item.bmNote, "note %lld", seq);
    Report("MA %lld I", seq);
    if (_db_mark_Insert(&item) != 1) return Report("X mark insert %lld", seq);
    Report("MI %lld", seq);
    int64_t bmNo = 0;
    if (!BookmarkNumber(item.bmName, &bmNo)) return Report("X mark number %lld", seq);
    Report("MN %lld %lld", seq, static_cast<long long>(bmNo));
    if (seq % 2 == 0) {
      Report("MA %lld D", seq);
      if (_db_mark_Delete(&bmNo) != 1) return Report("X mark delete %lld", seq);
      Report("MD %lld", seq);
    }
    Pause(2);
  }
}

int Work(int argc, char** argv) {
  Report("D %d %d %d", g_today.year, g_today.month, g_today.day);
  if (_db_utils_Init() != 1) {
    Report("init 0");
    return 1;
  }
  Report("ready");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(Logger, i);
  threads.emplace_back(Forced);
  threads.emplace_back(Accounts);
  threads.emplace_back(Bookmarks);
  threads.emplace_back(Searcher);
  for (std::thread& t : threads) t.detach();  // the process ends by a kill
  if (argc >= 4 && std::strcmp(argv[3], "migrate") == 0) {
    Report("migrating");
    _db_utils_Update(1);
    Report("migrated");
  } else if (argc >= 5 && std::strcmp(argv[3], "newday") == 0) {
    DB_LOG_ITEM item{};
    item.logTime = std::strtoll(argv[4], nullptr, 10);
    item.logType = 1;
    std::snprintf(item.logNote, sizeof item.logNote, "r%s new day", g_run.c_str());
    _db_log_Insert(&item);
    Report("newday");
  }
  // Normally killed long before; the cap keeps a forgotten child from running on.
  Pause(60000);
  return 0;
}

int Recover(const char* loginsFile) {
  if (_db_utils_Init() != 1) {
    Report("init 0");
    return 1;
  }
  Report("ready");
  // A migration the cut interrupted is taken up where its record says.
  if (_db_utils_IsOldVer() == 1) {
    _db_utils_Update(1);
    Report("remigrated");
  }
  const std::string queued = "r" + g_run + " recovered queued";
  const std::string forced = "r" + g_run + " recovered forced";
  _db_log_System(queued.c_str());
  Report("forced %d", _db_log_SystemForced(forced.c_str()));

  std::ifstream logins(loginsFile);
  std::string user;
  std::string password;
  while (logins >> user >> password) {
    DB_USER_QUERY query{};
    std::snprintf(query.usUser, sizeof query.usUser, "%s", user.c_str());
    std::snprintf(query.usPassword, sizeof query.usPassword, "%s", password.c_str());
    Report("login %s %d", user.c_str(), _db_user_Login(1, &query));
    _db_user_Login(0, nullptr);
  }

  // Logging goes on: the queued row reaches today's file.
  DB_LOG_LIST list{};
  int logged = 0;
  for (int attempt = 0; attempt < 2000 && logged == 0; ++attempt) {
    DB_LOG_QUERY query{};
    query.date = g_today;
    std::snprintf(query.logNote, sizeof query.logNote, "%s", queued.c_str());
    if (_db_log_Search(&query, &list, nullptr) == 1 && list.count > 0) logged = 1;
    if (logged == 0) Pause(5);
  }
  Report("logged %d", logged);
  // A search that matches nothing hands the list's items back.
  DB_LOG_QUERY none{};
  none.date = g_today;
  std::snprintf(none.logNote, sizeof none.logNote, "\x01no such row");
  _db_log_Search(&none, &list, nullptr);
  _db_utils_Exit();
  Report("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s work <run> [migrate | newday <stamp>] | recover <run> <logins>\n",
                 argv[0]);
    return 2;
  }
  g_run = argv[2];
  _host_time_NowLocal(&g_today, 0);
  if (std::strcmp(argv[1], "work") == 0) return Work(argc, argv);
  if (std::strcmp(argv[1], "recover") == 0 && argc == 4) return Recover(argv[3]);
  return 2;
}
