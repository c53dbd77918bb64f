/*
 * Turns a failed step of a store's start into one trace line. The other functions choose a wording
 * and pass it through TraceStartFailure, whose constant 0 lets a start return the call directly;
 * FolderIsInPlace yields a bool instead and stays silent on success.
 */
#include "frame/start_failure.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "db_utils/host_services.h"
#include "frame/text_buffer.h"
#include "platform/folder_of.h"
#include "platform/path_status.h"
#include "platform/system_error.h"

namespace db_utils {

int TraceStartFailure(const char* store, const char* format, ...) {
  char cause[kStatementSize];
  std::va_list args;
  va_start(args, format);
  FormatTextV(cause, sizeof cause, format, args);  // a cut cause still helps
  va_end(args);
  _host_util_Trace("_db_utils_Init: %s store: %s\r\n", store, cause);
  return 0;
}

int TraceMissingTemplate(const char* store, const char* templatePath) {
  const char* defaults = _host_path_Default();
  const std::string folder = defaults != nullptr ? defaults : "";
  // The folder is blamed only if the template path begins with it. An empty folder is excluded,
  // since comparing zero characters would match every path.
  if (!folder.empty() && std::strncmp(templatePath, folder.c_str(), folder.size()) == 0 &&
      !platform::IsEnterableDirectory(folder.c_str())) {
    return TraceStartFailure(store, "the template folder %s is missing (template %s)",
                             folder.c_str(), templatePath);
  }
  return TraceStartFailure(store, "the template %s is missing", templatePath);
}

bool FolderIsInPlace(const char* store, const char* path, int madeErrno) {
  const std::string folder = platform::FolderOf(path);
  // The folder's presence decides, not madeErrno, so an error left by the creation does not matter
  // once the folder is there.
  if (platform::IsEnterableDirectory(folder.c_str())) return true;
  const std::string why = madeErrno != 0 ? platform::SystemErrorText(madeErrno)
                                         : std::string("it is not there after creating it");
  TraceStartFailure(store, "cannot make the folder %s: %s", folder.c_str(), why.c_str());
  return false;
}

int TraceUnitFailure(const char* store, const char* what, const char* databasePath,
                     const ConnectionSlot::Failure& failure) {
  const ConnectionSlot::Diagnostic& d = failure.diagnostic;
  // The step is compared before failed() is asked, so it must be a non-null string even when the
  // slot recorded no failure.
  if (std::strcmp(failure.step, "connect") == 0) {
    return TraceStartFailure(store, "%s: the driver \"%s\" could not connect to %s: [%s] %s", what,
                             ConnectionSlot::kDriverName, databasePath, d.state, d.message);
  }
  if (std::strcmp(failure.step, "probe") == 0) {
    return TraceStartFailure(store, "%s: the table in %s is not usable: [%s] %s", what,
                             databasePath, d.state, d.message);
  }
  if (failure.failed()) {
    return TraceStartFailure(store, "%s: cannot %s for %s: [%s] %s", what, failure.step,
                             databasePath, d.state, d.message);
  }
  // With no failed step recorded, the line carries no SQLSTATE or message.
  return TraceStartFailure(store, "%s: the statement on %s failed", what, databasePath);
}

}  // namespace db_utils
