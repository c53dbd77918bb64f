// A monitoring host for the fleet test of `dbutil ship`: the library on its
// own data folder, logging at a steady rate with bursts, and now and then
// an item stamped a day back (as a host that stamps its own items does),
// which the writer puts into yesterday's day file.
//
//   ship_fleet_host <data dir> <seconds> <rows per second> <seed>
//
// Linked as a real host is, against libdb_utils.so and libhost_services.so.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "db_utils/db_utils.h"
#include "db_utils/host_services.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <data dir> <seconds> <rows per second> <seed>\n", argv[0]);
    return 2;
  }
  const std::string data = argv[1];
  setenv("DB_UTILS_DATA_DIR", data.c_str(), 1);
  setenv("DB_UTILS_MASTER_KEY_FILE", (data + "/master.key").c_str(), 1);
  const double seconds = std::atof(argv[2]);
  const int rate = std::atoi(argv[3]);
  std::mt19937 random(static_cast<unsigned>(std::atoi(argv[4])));
  if (_db_utils_Init() != 1) {
    std::fprintf(stderr, "the library did not start on %s\n", data.c_str());
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long long sequence = 0;
  auto next = start;
  while (Clock::now() < end) {
    // A steady row every 1/rate s; one tick in 200 brings a burst of 300.
    const int rows = random() % 200 == 0 ? 300 : 1;
    for (int i = 0; i < rows; ++i) {
      const std::string note = "fleet row " + std::to_string(++sequence);
      switch (sequence % 3) {
        case 0: _db_log_System(note.c_str()); break;
        case 1: _db_log_Event(static_cast<int>(sequence % 16), note.c_str()); break;
        default: _db_log_Network("10.0.0.7", note.c_str()); break;
      }
    }
    if (random() % 100 == 0) {
      // Stamped by the host a day back: lands in yesterday's file.
      DB_LOG_ITEM item{};
      STAMP64 now = 0;
      _host_time_Now(&now);
      item.logTime = now - 24LL * 3600 * 1000000;
      item.logType = 2;
      std::snprintf(item.logNote, sizeof item.logNote, "late fleet row %lld", ++sequence);
      _db_log_Insert(&item);
    }
    next += std::chrono::microseconds(1000000 / rate);
    std::this_thread::sleep_until(next);
  }
  // Let the writer drain what is queued: the library's exit drops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  _db_utils_Exit();
  return 0;
}
