// host_path: the data and default directories.
//
// Each thread gets its own result buffer, refreshed at every call, so a
// pointer handed to one thread stays valid and unchanged while other threads
// call again; it lives until the same thread calls the same service again.
#include "db_utils/host_services.h"

#include <string>

#include "directories.h"

namespace {

template <class Resolve>
const char* IntoThreadBuffer(std::string& buffer, Resolve&& resolve) noexcept {
  try {
    buffer = resolve();
  } catch (...) {
    buffer.clear();  // out of memory: an empty text rather than an exception
  }
  return buffer.c_str();
}

}  // namespace

extern "C" const char* _host_path_Data(void) {
  thread_local std::string buffer;
  return IntoThreadBuffer(buffer, db_host::DataDirectory);
}

extern "C" const char* _host_path_Default(void) {
  thread_local std::string buffer;
  return IntoThreadBuffer(buffer, db_host::DefaultDirectory);
}
