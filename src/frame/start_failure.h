// Why _db_utils_Init failed. Its result stays 0 and names nothing, so the
// start that fails writes one trace line that names its step and the cause:
//   "_db_utils_Init: <store> store: <cause>"
// with the path of a missing template or folder, the system's error text,
// or the driver manager's SQLSTATE and message. The lines carry no password
// or key: the callers pass only paths and diagnostics.
//
// Thread-safety: the functions keep no state; they run inside the starts,
// which overlap no other call.
#pragma once

#include "frame/connection_slot.h"

namespace db_utils {

// Traces "_db_utils_Init: <store> store: " followed by the formatted cause.
// Returns 0, the start's result.
int TraceStartFailure(const char* store, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A template is missing at templatePath: names the template folder itself
// when the whole folder is missing (an install without its templates, or a
// wrong DB_UTILS_DEFAULT_DIR), else the file. Returns 0.
int TraceMissingTemplate(const char* store, const char* templatePath);

// After _host_util_MakeDirs(path): true when the folder that holds path is
// there; otherwise traces that the folder could not be made, with the
// system's text for madeErrno (errno as the directory creation left it; 0
// when unknown), and returns false.
bool FolderIsInPlace(const char* store, const char* path, int madeErrno);

// A unit of work on databasePath failed during the start: traces what, and
// why when the slot's Open or Prepare failed (connect: the driver could not
// be loaded or connected; probe: the table is not usable). Returns 0.
int TraceUnitFailure(const char* store, const char* what, const char* databasePath,
                     const ConnectionSlot::Failure& failure);

}  // namespace db_utils
