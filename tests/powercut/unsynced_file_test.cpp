// The unsynced model of one file against a plain string that takes the
// same changes: reads, sizes, a sync and a cut's prefix must all agree with
// it, while the backing file keeps its synced content.
#include "unsynced_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "temp_dir.h"

namespace powercut {
namespace {

namespace fs = std::filesystem;

// What the file holds after each change, the way a file system would have it.
struct Reference {
  // Starts as the initial content of the backing file; each Apply brings it up to date.
  std::string content;
  void Apply(const Change& c, std::size_t bytes = UnsyncedFile::kWhole) {
    switch (c.kind) {
      case Change::Kind::kWrite: {
        std::size_t n = std::min(bytes, c.bytes.size());
        std::size_t end = static_cast<std::size_t>(c.offset) + n;
        // The gap between the old end and the write becomes zeros, as a hole reads. The resize
        // must come first, because replace throws when its position is past the end.
        if (content.size() < end) content.resize(end, '\0');
        content.replace(static_cast<std::size_t>(c.offset), n, c.bytes.substr(0, n));
        break;
      }
      case Change::Kind::kTruncate:
        content.resize(static_cast<std::size_t>(c.offset), '\0');
        break;
      case Change::Kind::kExtend:
        // An extension never shrinks the content, which matches the early return in
        // UnsyncedFile::Extend.
        if (content.size() < static_cast<std::size_t>(c.offset)) {
          content.resize(static_cast<std::size_t>(c.offset), '\0');
        }
        break;
    }
  }
};

std::string RandomBytes(std::mt19937_64& random, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>('a' + random() % 26);
  return s;
}

std::string ReadThrough(const UnsyncedFile& f, off_t offset, std::size_t size) {
  std::string out(size, '\0');
  ssize_t n = f.Read(out.data(), size, offset);
  // A failed read gives an empty string, so it shows up as a mismatch wherever content is
  // expected.
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// A random change: mostly writes, some shrinking or growing truncates, some
// extensions; offsets reach past the end so that holes appear.
Change RandomChange(std::mt19937_64& random, off_t size) {
  // Values 0 to 6 give a write, 7 and 8 a truncate, 9 an extension.
  int kind = static_cast<int>(random() % 10);
  if (kind < 7) {
    // The added 6000 lets a write start past the end and keeps the divisor above zero for an empty
    // file. With up to 9000 bytes, a write can touch four pages.
    off_t offset = static_cast<off_t>(random() % static_cast<std::uint64_t>(size + 6000));
    return {Change::Kind::kWrite, offset, RandomBytes(random, 1 + random() % 9000)};
  }
  off_t target = static_cast<off_t>(random() % static_cast<std::uint64_t>(size + 5000));
  return {kind < 9 ? Change::Kind::kTruncate : Change::Kind::kExtend, target, {}};
}

// Passes the change to the matching member function; for a truncate or an extension the offset
// field carries the new size. The final -1 fails the callers' comparison with 0.
int Record(UnsyncedFile& f, const Change& c) {
  switch (c.kind) {
    case Change::Kind::kWrite: return f.Write(c.bytes.data(), c.bytes.size(), c.offset);
    case Change::Kind::kTruncate: return f.Truncate(c.offset);
    case Change::Kind::kExtend: return f.Extend(c.offset);
  }
  return -1;
}

class UnsyncedFileTest : public ::testing::Test {
 protected:
  // A backing file with initial content, and the model over it.
  std::unique_ptr<UnsyncedFile> Over(const std::string& initial) {
    db_test::WriteWholeFile(file_, initial);
    // The file must be written before this, since the constructor takes the size from the
    // descriptor. The object owns the descriptor and closes it.
    auto f = std::make_unique<UnsyncedFile>(::open(file_.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(f->ok());
    return f;
  }

  db_test::TempDir dir_;
  // Initialised from dir_, so it has to be declared after it.
  fs::path file_ = dir_.path() / "backing";
};

TEST_F(UnsyncedFileTest, ReadsShowEveryChangeWhileTheBackingFileKeepsItsContent) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed fixes the whole sequence of changes, so the seed in a failure's trace is enough to
    // repeat it.
    std::mt19937_64 random(seed);
    const std::string initial = RandomBytes(random, random() % 20000);
    auto f = Over(initial);
    Reference ref{initial};
    for (int i = 0; i < 400; ++i) {
      Change c = RandomChange(random, static_cast<off_t>(ref.content.size()));
      ASSERT_EQ(Record(*f, c), 0);
      ref.Apply(c);
      ASSERT_EQ(f->size(), static_cast<off_t>(ref.content.size())) << "after change " << i;
      // The draws inside this block advance the same generator, so changing how often it runs also
      // changes the changes that follow.
      if (i % 25 == 0 || i == 399) {
        // Asks for 100 bytes more than the file holds, so a read that ran past the size would
        // return too long a string.
        ASSERT_EQ(ReadThrough(*f, 0, ref.content.size() + 100), ref.content) << "after change " << i;
        // The offset may equal the size, where both Read and substr give nothing. The added 1 also
        // avoids a division by zero when the file is empty.
        off_t at = static_cast<off_t>(random() % (ref.content.size() + 1));
        std::size_t n = random() % 10000;
        ASSERT_EQ(ReadThrough(*f, at, n), ref.content.substr(static_cast<std::size_t>(at), n));
      }
    }
    EXPECT_EQ(db_test::ReadWholeFile(file_), initial) << "the backing file changed before any sync";
    ASSERT_EQ(f->ApplyAll(), 0);
    EXPECT_EQ(db_test::ReadWholeFile(file_), ref.content) << "a sync did not write the changes";
    EXPECT_TRUE(f->changes().empty());
    // The sync has dropped the materialised pages, so this read comes from the backing file alone.
    EXPECT_EQ(ReadThrough(*f, 0, ref.content.size()), ref.content);
  }
}

// A cut applies the first changes in order; the last applied write may stop
// early (the file system picks the stop at a sector boundary).
TEST_F(UnsyncedFileTest, APrefixAppliesTheFirstChangesAndMayStopInsideTheLastWrite) {
  const std::string initial(3000, 'i');
  // Recorded over 3000 bytes, these give the sizes 3000, 1500, 6500, 9000 and 9000, with a hole
  // from 1500 to 5000.
  const std::vector<Change> changes = {
      {Change::Kind::kWrite, 100, std::string(2000, 'a')},
      {Change::Kind::kTruncate, 1500, {}},
      {Change::Kind::kWrite, 5000, std::string(1500, 'b')},
      {Change::Kind::kExtend, 9000, {}},
      {Change::Kind::kWrite, 0, std::string(700, 'c')},
  };
  struct Case {
    std::size_t count;
    std::size_t lastBytes;
  };
  // The byte limits stop a write part way: 412 bytes from offset 100 end at 512, 12 bytes from
  // 5000 end at 5012, and 512 of the last write's 700 bytes leave the rest as it was.
  const Case cases[] = {{0, UnsyncedFile::kWhole}, {1, UnsyncedFile::kWhole}, {1, 412},
                        {2, UnsyncedFile::kWhole}, {3, 12},                    {4, UnsyncedFile::kWhole},
                        {5, 512},                  {5, UnsyncedFile::kWhole}};
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", last write bytes " +
                 (c.lastBytes == UnsyncedFile::kWhole ? std::string("all") : std::to_string(c.lastBytes)));
    // ApplyPrefix alters the backing file and leaves the list in place, so each case needs a fresh
    // file and a fresh object.
    auto f = Over(initial);
    for (const Change& change : changes) ASSERT_EQ(Record(*f, change), 0);
    ASSERT_EQ(f->ApplyPrefix(c.count, c.lastBytes), 0);
    Reference ref{initial};
    for (std::size_t i = 0; i < c.count; ++i) {
      // The limit goes to the last applied change only, as in ApplyPrefix; Reference ignores it
      // for truncates and extensions.
      ref.Apply(changes[i], i + 1 == c.count ? c.lastBytes : UnsyncedFile::kWhole);
    }
    EXPECT_EQ(db_test::ReadWholeFile(file_), ref.content);
  }
}

TEST_F(UnsyncedFileTest, AShrinkingTruncateHidesTheBackingBytesBeyondIt) {
  auto f = Over(std::string(10000, 'x'));
  ASSERT_EQ(f->Truncate(10), 0);
  ASSERT_EQ(f->Extend(8000), 0);
  // Materialises page 1, bytes 4096 to 8191, after the truncate has set the limit to 10. The page
  // must therefore come up as zeros although the backing file still has 'x' there.
  ASSERT_EQ(f->Write("yy", 2, 6000), 0);
  // The parts add up to 10 + 5990 + 2 + 1998 = 8000 bytes, the extended size, where the read of
  // 9000 stops.
  std::string expected = std::string(10, 'x') + std::string(5990, '\0') + "yy" + std::string(1998, '\0');
  EXPECT_EQ(ReadThrough(*f, 0, 9000), expected);
  EXPECT_EQ(db_test::ReadWholeFile(file_), std::string(10000, 'x'));
}

}  // namespace
}  // namespace powercut
