// The driver's settings when its odbcinst.ini section leaves them out or
// gives values it does not accept: the built-in defaults, of which the
// synchronous level FULL makes every commit survive a power cut.
#include "driver_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DriverSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() / "odbcinst.ini") << "[Silent]\nDriver=/nowhere.so\n\n"
                                                << "[Odd]\nDriver=/nowhere.so\nJournalMode=WAL; DROP\n"
                                                << "Synchronous=sometimes\nBusyTimeout=-3\n\n"
                                                << "[Normal]\nDriver=/nowhere.so\nSynchronous=normal\n"
                                                << "BusyTimeout=250\n";
  }

  db_test::TempDir dir_;
  db_test::ScopedEnv sysIni_{"ODBCSYSINI", dir_.str()};
};

TEST_F(DriverSettingsTest, MissingOrRefusedValuesFallBackToFullWalAndFiveSeconds) {
  struct Case {
    const char* section;
    const char* journal;
    const char* synchronous;
    int busyMs;
  } cases[] = {
      {"No Such Driver", "WAL", "FULL", 5000},
      {"Silent", "WAL", "FULL", 5000},
      {"Odd", "WAL", "FULL", 5000},
      {"Normal", "WAL", "normal", 250},  // a site may still choose NORMAL
  };
  for (const Case& c : cases) {
    db_odbc::DriverSettings s = db_odbc::ReadDriverSettings(c.section);
    EXPECT_EQ(s.journal_mode, c.journal) << c.section;
    EXPECT_EQ(s.synchronous, c.synchronous) << c.section;
    EXPECT_EQ(s.busy_timeout_ms, c.busyMs) << c.section;
  }
}

}  // namespace
