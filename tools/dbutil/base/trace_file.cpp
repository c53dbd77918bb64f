#include "base/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/tool_error.h"
#include "trace_sink.h"

namespace dbutil {

void PrepareTraceFile(const std::string& setting) {
  if (db_host::TraceSinkOf(setting.c_str()) != db_host::TraceSink::kFile) return;
  // The flags and mode the library's sink opens it with.
  const int fd = open(setting.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw ToolError(fmt::format("the trace file {} cannot be written ({}); name a file in a "
                                "folder that exists and is writable, or use --trace stderr",
                                setting, std::strerror(errno)));
  }
  close(fd);
}

}  // namespace dbutil
