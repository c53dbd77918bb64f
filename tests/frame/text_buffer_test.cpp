/*
 * Checks that two bounded text copies cut what does not fit, terminate inside the destination and
 * stay within the given limit.
 */
#include "frame/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace db_utils {
namespace {

TEST(FormatText, ReportsWhetherTheWholeTextFit) {
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {{"", true}, {std::string(7, 'a'), true}, {std::string(8, 'a'), false},
               {std::string(500, 'a'), false}};
  for (const auto& c : cases) {
    // Twice the limit passed below, so bytes 8 to 15 must still hold the 'Z' fill afterwards.
    char buf[8 + 8];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(FormatText(buf, 8, "%s", c.text.c_str()), c.fits) << c.text.size();
    // Always terminated inside the buffer and never written past it.
    EXPECT_EQ(std::string(buf), c.text.substr(0, 7));
    for (std::size_t i = 8; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'Z');
  }
}

TEST(CopyField, StopsAtTheFieldEvenWithoutTerminator) {
  char field[64];
  std::memset(field, 'x', sizeof field);  // no terminator at all
  char out[64];
  CopyField(out, field, sizeof field);
  EXPECT_EQ(std::string(out), std::string(63, 'x'));
  char small[10];
  // The source limit of 64 exceeds the ten-byte destination, whose size makes the cut: nine
  // characters plus the terminator.
  CopyField(small, "abcdefghijklmnop", 64);
  EXPECT_EQ(std::string(small), "abcdefghi");
}

}  // namespace
}  // namespace db_utils
