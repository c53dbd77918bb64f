/*
 * Rewrites odbcinst.ini line by line into etc_ before sysIni_ is built from the returned path,
 * which relies on etc_ being declared first.
 */
#include "driver_setting.h"

#include <fstream>
#include <sstream>

namespace db_test {

ScopedDriverSetting::ScopedDriverSetting(const std::string& key, const std::string& value)
    : sysIni_("ODBCSYSINI", Written(etc_, key, value)) {}

std::string ScopedDriverSetting::Written(const TempDir& etc, const std::string& key,
                                         const std::string& value) {
  std::ifstream in(BuildDir() / "etc" / "odbcinst.ini");
  std::ostringstream ini;
  const std::string prefix = key + "=";
  for (std::string line; std::getline(in, line);) {
    // The key must start the line and touch the '='; a key the file lacks is not added.
    ini << (line.rfind(prefix, 0) == 0 ? prefix + value : line) << "\n";
  }
  std::ofstream(etc.path() / "odbcinst.ini") << ini.str();
  return etc.str();
}

}  // namespace db_test
