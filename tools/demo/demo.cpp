// A small host: one scripted day on a fresh data directory, which the
// library's start seeds from the templates. Several threads log through every entry point, a forced write
// goes straight to today's file, the day is paged through with the page
// table, the administrator logs in and creates an operator, bookmarks are
// set and found, and the library is shut down.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_utils/db_utils.h"
#include "master_key_path.h"
#include "user/admin_password.h"

namespace fs = std::filesystem;

namespace {

// A variable that is already set wins, even when it is set to an empty string, so the caller can
// redirect each of these paths from outside.
void SetDefault(const char* name, const std::string& value) {
  if (std::getenv(name) == nullptr) setenv(name, value.c_str(), 1);
}

std::string PrepareDataDir() {
  // A directory given from outside is used as it stands, so the run adds to whatever it already
  // holds and the counts printed later may be higher.
  if (const char* given = std::getenv("DB_UTILS_DATA_DIR")) return given;
  std::string pattern = (fs::temp_directory_path() / "db_utils_demo_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, which is why it gets the string's own buffer;
  // afterwards pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  // Left empty: the library's start puts every database in place from the
  // templates, and provisions the administrator with the new user.mdb.
  setenv("DB_UTILS_DATA_DIR", pattern.c_str(), 1);
  return pattern;
}

const char* Ok(int result) { return result ? "ok" : "FAILED"; }

CALTIME Today() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  CALTIME c{};
  c.year = static_cast<uint16_t>(t.tm_year + 1900);
  c.month = static_cast<uint16_t>(t.tm_mon + 1);
  c.day = static_cast<uint16_t>(t.tm_mday);
  return c;
}

// Returns when every thread has made its calls. That does not mean the rows can be found yet, so
// main polls for them.
void LogFromThreads(int threads, int perThread) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, perThread] {
      char text[64];
      for (int i = 0; i < perThread; ++i) {
        std::snprintf(text, sizeof text, "sensor %d reading %d", t, i);
        // Spreads the calls evenly: with 60 rounds each of the six entry points is called 10 times
        // per thread, 40 times over four threads.
        switch (i % 6) {
          case 0: _db_log_System(text); break;
          case 1: _db_log_User("op1", text); break;
          case 2: _db_log_Network("10.0.0.7", text); break;
          case 3: _db_log_Event(t, text); break;
          case 4: _db_log_Direct(7, text); break;
          default: {
            DB_LOG_ITEM item{};
            // Stamps are in microseconds; time() gives whole seconds, so the fraction is zero.
            item.logTime = static_cast<int64_t>(time(nullptr)) * 1000000;
            item.logType = 5;
            std::snprintf(item.logNote, sizeof item.logNote, "host item %d/%d", t, i);
            _db_log_Insert(&item);
          }
        }
      }
    });
  }
  for (auto& th : pool) th.join();
}

}  // namespace

int main() {
  // setenv is not safe beside threads that read the environment, so all variables are set here,
  // before the library starts and before LogFromThreads runs. The data directory comes before the
  // key file and the trace file because their default paths are built from it.
  SetDefault("ODBCSYSINI", DB_UTILS_BUILD_ETC_DIR);
  SetDefault("DB_UTILS_DEFAULT_DIR", DB_UTILS_BUILD_DEFAULT_DIR);
  std::string data = PrepareDataDir();
  SetDefault("DB_UTILS_MASTER_KEY_FILE", db_host::DefaultMasterKeyPath(data));
  SetDefault("DB_UTILS_TRACE", data + "/trace.log");

  std::printf("db_utils demo host\n");
  std::printf("  data directory   %s\n", data.c_str());
  std::printf("  templates        %s\n\n", std::getenv("DB_UTILS_DEFAULT_DIR"));

  if (!_db_utils_Init()) {
    std::printf("_db_utils_Init failed: see %s\n", std::getenv("DB_UTILS_TRACE"));
    // Called after a failed start too, so both ways out of main from here on shut the library
    // down.
    _db_utils_Exit();
    return 1;
  }
  std::printf("start            ok (log, user and bookmark stores)\n");

  const int threads = 4, perThread = 60;
  LogFromThreads(threads, perThread);
  std::printf("logged           %d events from %d threads through every entry point\n",
              threads * perThread, threads);
  std::printf("forced write     %s\n", Ok(_db_log_SystemForced("demo: forced write")));

  // The writer works in the background: wait until every row is in today's
  // file, then page through the day with the page table.
  DB_LOG_QUERY query{};
  query.date = Today();
  DB_LOG_LIST list{};
  // 4 threads with 60 rows each and the one forced write make 241.
  const uint32_t expected = threads * perThread + 1;
  // Gives up after 100 tries with 50 ms between them, about five seconds plus the time of the
  // searches; the demo then goes on with the rows it has. The test is "at least", since the day
  // may hold other rows too.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (_db_log_Search(&query, &list, nullptr) && list.count >= expected) break;
    usleep(50 * 1000);
  }
  DB_LOG_PAGES pages{};
  query.pageSize = 0;  // the library picks 100 rows a page
  _db_log_Search(&query, &list, &pages);
  std::printf("search today     %u pages of %u rows; first page holds %u rows\n", pages.count,
              query.pageSize, list.count);
  // Prints five pages at most. At 100 rows a page, the 241 expected rows alone take three pages,
  // the last with 41 rows.
  for (uint32_t p = 0; p < pages.count && p < 5; ++p) {
    std::printf("  page %u         logNo %u..%u\n", p + 1, pages.firstLogNo[p],
                pages.lastLogNo[p]);
  }
  // An empty page has no items[0] to read.
  if (list.count > 0) {
    std::printf("  first row      #%" PRId64 " type %d \"%s\"\n", list.items[0]->logNo,
                list.items[0]->logType, list.items[0]->logNote);
  }

  DB_USER_QUERY admin{};
  std::snprintf(admin.usUser, sizeof admin.usUser, "admin");
  db_utils::AdminInitialPassword(admin.usPassword);  // what the first start provisioned
  // A refused login is only printed as FAILED; the run goes on, and the lines about the logged-in
  // user appear only when the library returns one.
  std::printf("login admin      %s\n", Ok(_db_user_Login(1, &admin)));
  if (DB_USER_ITEM* who = _db_user_GetLoginUser()) {
    std::printf("  logged in      %s (level %u)\n", who->usName, who->usLevel);
  }
  DB_USER_ITEM op{};
  std::snprintf(op.usName, sizeof op.usName, "Night Operator");
  std::snprintf(op.usUser, sizeof op.usUser, "op1");
  std::snprintf(op.usPassword, sizeof op.usPassword, "demo-%d", static_cast<int>(getpid()));
  op.usLevel = 2;
  op.usPwrFun = 0x00FF;
  op.usPwrScr = 0x0F0F0F0F0F0F0F0FULL;
  std::printf("create operator  %s\n", Ok(_db_user_Insert(&op)));
  // Every field is left zero, so the query sets no condition of its own.
  DB_USER_QUERY everyone{};
  DB_USER_LIST users{};
  if (_db_user_Search(&everyone, &users)) {
    std::printf("accounts         %u\n", users.count);
    for (uint32_t i = 0; i < users.count; ++i) {
      const DB_USER_ITEM* u = users.items[i];
      std::printf("  #%-3" PRId64 " %-16s %-8s level %u  functions %016" PRIX64 "\n", u->usNo,
                  u->usName, u->usUser, u->usLevel, u->usPwrFun);
    }
  }
  // The first argument tells the two uses apart: 1 with credentials above, 0 with no query here.
  std::printf("log out          %s\n", Ok(_db_user_Login(0, nullptr)));

  DB_MARK_ITEM mark{};
  mark.bmTime = static_cast<int64_t>(time(nullptr)) * 1000000;
  std::snprintf(mark.bmName, sizeof mark.bmName, "shift change");
  std::snprintf(mark.bmUser, sizeof mark.bmUser, "op1");
  std::snprintf(mark.bmNote, sizeof mark.bmNote, "pump 3 pressure checked");
  int marked = _db_mark_Insert(&mark);
  // The same item is used again with only the note changed, so both bookmarks are sent with one
  // name, user and time.
  std::snprintf(mark.bmNote, sizeof mark.bmNote, "valve 12 replaced");
  // The second insert runs even if the first failed, and a single 0 makes the combined result
  // FAILED.
  marked &= _db_mark_Insert(&mark);
  std::printf("bookmarks set    %s\n", Ok(marked));
  DB_MARK_QUERY find{};
  std::snprintf(find.bmName, sizeof find.bmName, "shift change");
  // Both bookmarks share the name searched for; only the second note, "valve 12 replaced",
  // contains this word.
  std::snprintf(find.bmNote, sizeof find.bmNote, "valve");
  DB_MARK_LIST marks{};
  if (_db_mark_Search(&find, &marks)) {
    std::printf("bookmarks found  %u with note \"valve\"\n", marks.count);
    for (uint32_t i = 0; i < marks.count; ++i) {
      std::printf("  #%-3" PRId64 " %s by %s: %s\n", marks.items[i]->bmNo, marks.items[i]->bmName,
                  marks.items[i]->bmUser, marks.items[i]->bmNote);
    }
  }

  // The lists hold pointers that the library filled in, so everything read through them is printed
  // before this call.
  _db_utils_Exit();
  std::printf("exit             ok\n\n");
  std::printf("Look further:\n");
  // The data directory is not removed at the end, so these commands can still open what the run
  // left there.
  std::printf("  build/bin/dbutil --data-dir %s log\n", data.c_str());
  std::printf("  build/bin/dbutil --data-dir %s days\n", data.c_str());
  std::printf("  build/bin/dbutil --data-dir %s check\n", data.c_str());
  return 0;
}
