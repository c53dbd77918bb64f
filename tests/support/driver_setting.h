// The build tree's registration of the library's driver with one setting
// changed, for a test that needs, say, a short busy timeout: a copy of
// build/etc/odbcinst.ini whose "Key=..." lines read "Key=value", in a
// directory of its own that ODBCSYSINI names while the object lives.
//
// Thread-safety: as ScopedEnv (temp_dir.h): only while no other thread of
// the test reads the environment.
#pragma once

#include <string>

#include "temp_dir.h"

namespace db_test {

class ScopedDriverSetting {
 public:
  ScopedDriverSetting(const std::string& key, const std::string& value);
  ScopedDriverSetting(const ScopedDriverSetting&) = delete;
  ScopedDriverSetting& operator=(const ScopedDriverSetting&) = delete;

 private:
  static std::string Written(const TempDir& etc, const std::string& key, const std::string& value);

  TempDir etc_;
  ScopedEnv sysIni_;
};

}  // namespace db_test
