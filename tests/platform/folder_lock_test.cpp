#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using db_utils::platform::FolderLock;

// Two locks on one folder in one process conflict as two processes' do:
// shared ones admit each other, an exclusive one admits none, and giving a
// lock back (or closing) lets the other in.
TEST(FolderLockTest, SharedAdmitsSharedAndExclusiveAdmitsNone) {
  db_test::TempDir dir;
  FolderLock a, b;
  ASSERT_TRUE(a.Open(dir.str().c_str()));
  ASSERT_TRUE(b.Open(dir.str().c_str()));

  EXPECT_TRUE(a.TryShared());
  EXPECT_TRUE(b.TryShared());
  b.Unlock();
  EXPECT_FALSE(b.TryExclusive());  // a still holds its shared lock
  a.Unlock();
  EXPECT_TRUE(b.TryExclusive());
  EXPECT_FALSE(a.TryShared());
  EXPECT_FALSE(a.TryExclusive());
  b.Close();  // closing gives the lock back too
  EXPECT_TRUE(a.TryExclusive());
}

TEST(FolderLockTest, WithoutAFolderNothingIsLocked) {
  db_test::TempDir dir;
  FolderLock lock;
  EXPECT_FALSE(lock.TryShared());  // not open
  EXPECT_FALSE(lock.Open((dir.path() / "missing").c_str()));
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_FALSE(lock.TryExclusive());
  lock.Unlock();  // harmless
}

}  // namespace
