// Loaded into dbutil with LD_PRELOAD by the read test. As dbutil first opens
// the database named by DBUTIL_TEST_VANISHING, that database's "-wal" and
// "-shm" are removed just before, the way a writer's close removes them
// between a reader's look at them and its first read: a reader must then
// neither fail nor make them again.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static const Open system = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  static bool vanished = false;
  const char* database = std::getenv("DBUTIL_TEST_VANISHING");
  if (!vanished && database != nullptr && filename != nullptr &&
      std::strstr(filename, database) != nullptr) {
    vanished = true;
    ::unlink((std::string(database) + "-wal").c_str());
    ::unlink((std::string(database) + "-shm").c_str());
  }
  return system(filename, db, flags, vfs);
}
