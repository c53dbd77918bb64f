// Connection-string parsing: the forms clients write, and random round trips.
#include "connection_string.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using db_odbc::ConnectionString;

TEST(ConnectionStringTest, ReadsTheUsualForms) {
  struct Case {
    const char* text;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=/data/user.mdb;", "DBQ", "/data/user.mdb"},
      {"DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=/data/user.mdb;", "driver", "Microsoft Access Driver (*.mdb)"},
      {"  dbq =  /a b/c.mdb  ;", "DBQ", "/a b/c.mdb"},
      {"Database={/x;y/z.mdb}", "DATABASE", "/x;y/z.mdb"},
      {"DBQ={a}}b}", "DBQ", "a}b"},
      {"DBQ=first;DBQ=second", "DBQ", "first"},
      {"DBQ=", "DBQ", ""},
      {"DBQ={unterminated", "DBQ", "unterminated"},
  };
  for (const Case& c : cases) {
    auto v = ConnectionString::Parse(c.text).Get(c.key);
    // Stops here on a missing key, because the next line dereferences the optional. It also
    // separates "DBQ=", which is present with an empty value, from a key that was not found.
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // A segment without "=" defines no key, so this lookup comes back empty where "DBQ=" above
  // yields "".
  EXPECT_FALSE(ConnectionString::Parse("DRIVER=x;;novalue;").Get("novalue"));
  EXPECT_FALSE(ConnectionString::Parse("").Get("DBQ"));
}

TEST(ConnectionStringTest, RandomValuesRoundTripAndNoiseNeverCrashes) {
  std::mt19937 rng(99);
  // Holds the format's own delimiters, so values such as "a;}" come up and depend on
  // FormatAttribute's quoting.
  const std::string alphabet = "ab =;{}/.*() \t";
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    // Lengths run from 0 to 15, so the empty value takes the round trip too.
    int n = static_cast<int>(rng() % 16);
    for (int i = 0; i < n; ++i) value.push_back(alphabet[rng() % alphabet.size()]);
    // Values the format can carry: spaces at the ends are kept only in braces.
    std::string text = "DRIVER={d}; " + db_odbc::FormatAttribute("DBQ", value) + " UID=u;";
    auto parsed = ConnectionString::Parse(text);
    ASSERT_TRUE(parsed.Get("DBQ").has_value()) << text;
    EXPECT_EQ(*parsed.Get("DBQ"), value) << text;
    // UID follows the random value: if Parse misjudged where DBQ ends, this attribute would be
    // lost or altered.
    EXPECT_EQ(parsed.Get("uid").value_or(""), "u") << text;

    std::string noise;
    for (int i = 0; i < 30; ++i) noise.push_back(static_cast<char>(rng() % 256));
    (void)ConnectionString::Parse(noise);
  }
}

}  // namespace
