// Fault injection: removing or renaming a chosen file fails, as an immutable
// attribute, a sticky folder or a network file system makes it fail.
//
// The test executable that links this object library defines unlink, rename
// and renameat2 itself, so that every library of the process (the library
// under test and the database engine included) calls these, the way an
// LD_PRELOAD shim works; each passes on to the system's own function unless
// the path matches (ends in the text given).
//
// Thread-safety: armed and cleared by the test's thread; the functions may
// be called from any thread.
#pragma once

#include <string>

namespace db_test {

// unlink, rename and renameat2 of a path that ends in pathEnd fail with
// error, until ClearRemovalFault.
void RefuseRemoval(const std::string& pathEnd, int error);
void ClearRemovalFault();

// A refusal for the scope.
class RefusedRemoval {
 public:
  RefusedRemoval(const std::string& pathEnd, int error) { RefuseRemoval(pathEnd, error); }
  ~RefusedRemoval() { ClearRemovalFault(); }
  RefusedRemoval(const RefusedRemoval&) = delete;
  RefusedRemoval& operator=(const RefusedRemoval&) = delete;
};

}  // namespace db_test
