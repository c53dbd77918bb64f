// dbutil user and mark through the account and bookmark exports: accounts
// added with a password from stdin log in, and no output shows a password;
// bookmarks are set, found and deleted.
#include <algorithm>

#include "dbutil_runner.h"

namespace dbutil_test {
namespace {

using nlohmann::json;

// GoogleTest builds a fresh fixture object for each test, so every test here starts from its own
// data directory and accounts never carry over.
class DbutilUserTest : public DbutilFixture {
 protected:
  // Creates an account through the command itself, feeding the password on stdin with its newline.
  // The ASSERT inside returns from this helper only, so a test goes on after a failed add and
  // fails again at its next check.
  void Add(const std::string& user, const std::string& password) {
    const Result added = Dbutil({"user", "add", user, "--name", "Night Operator", "--level", "2",
                                 "--pwr-fun", "0xFF", "--pwr-scr", "0x0F0F0F0F0F0F0F0F",
                                 "--password-stdin"},
                                password + "\n");
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out.find(password), std::string::npos);
  }
};

TEST_F(DbutilUserTest, AddedAccountLogsInWithItsPasswordOnly) {
  Add("op1", "pa55-word");
  const Result login = Dbutil({"user", "login", "op1", "--password-stdin", "--format", "json"},
                              "pa55-word\n");
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.out.find("pa55-word"), std::string::npos);
  const json who = json::parse(login.out)["rows"][0];
  EXPECT_EQ(who["user"], "op1");
  EXPECT_EQ(who["name"], "Night Operator");
  EXPECT_EQ(who["level"], 2);
  EXPECT_EQ(who["pwrFun"], "0xFF");
  // The mask comes back as a number in hex, not as the text typed in: the 16 digits given to Add
  // lose their leading zero and 15 remain.
  EXPECT_EQ(who["pwrScr"], "0xF0F0F0F0F0F0F0F");

  // Same length and only the last letter differs, so a comparison that stopped early or checked
  // just the length would be caught.
  const Result wrong = Dbutil({"user", "login", "op1", "--password-stdin"}, "pa55-wort\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("login as op1 failed"), std::string::npos) << wrong.err;

  // Everything but the login name differs from the first account, which pins the refusal on the
  // name alone.
  const Result twice = Dbutil({"user", "add", "op1", "--name", "x", "--level", "2",
                               "--password-stdin"},
                              "other\n");
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("exists already"), std::string::npos) << twice.err;
}

// Columns line up on a terminal whatever the names hold: a column is as
// wide as its widest text in terminal columns, not in bytes.
TEST_F(DbutilUserTest, ListColumnsLineUpWithMultibyteNames) {
  struct Case {
    const char* user;
    std::string name;
    std::string shown;  // as the table prints it
    size_t columns;     // what it takes on a terminal
  };
  // Each case pairs the stored bytes with the printed text. "accents" takes 13 columns but 15
  // bytes in UTF-8, and "wide" takes 6 columns for 9 bytes, so padding by bytes would shift the
  // next column. The "invalid" literal is split because a hex escape would otherwise swallow the
  // following d.
  const Case cases[] = {
      {"plain", "Bob", "Bob", 3},
      {"accents", "J\u00fcrgen M\u00fcller", "J\u00fcrgen M\u00fcller", 13},
      {"wide", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e", 6},  // two columns each
      {"invalid", "b\xff" "d", "b\\xffd", 6},  // the byte as its escape
  };
  // Starts at the header's width, since a column is never narrower than its title; the cases then
  // raise it to 13.
  size_t widest = 4;  // "Name"
  for (const Case& c : cases) {
    const Result added = Dbutil({"user", "add", c.user, "--name", c.name, "--level", "2",
                                 "--password-stdin"},
                                "pw\n");
    ASSERT_EQ(added.code, 0) << added.err;
    widest = std::max(widest, c.columns);
  }
  const Result list = Dbutil({"user", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  // Two spaces separate columns, on top of the padding: with a widest text of 13, "Name" is
  // followed by 13 - 4 + 2 = 11 spaces.
  EXPECT_NE(list.out.find("Name" + std::string(widest - 4 + 2, ' ') + "User"), std::string::npos)
      << list.out;
  for (const Case& c : cases) {
    // The same sum per row gives "Bob" 12 spaces and the wide name 9. The space after the user
    // keeps a longer login name from matching.
    EXPECT_NE(list.out.find(c.shown + std::string(widest - c.columns + 2, ' ') + c.user + " "),
              std::string::npos)
        << c.user << "\n" << list.out;
  }
}

TEST_F(DbutilUserTest, ListPasswdAndDelete) {
  Add("op1", "first");
  Add("op2", "second");
  const Result csv = Dbutil({"user", "list", "--format", "csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  const auto rows = ParseCsv(csv.out);
  // The header line plus the two accounts; the seeded directory brings none of its own.
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"usNo", "name", "user", "level", "pwrFun", "pwrScr"}));
  EXPECT_EQ(rows[1][2], "op1");
  EXPECT_EQ(rows[2][2], "op2");
  for (const char* secret : {"first", "second"}) {
    EXPECT_EQ(csv.out.find(secret), std::string::npos);
  }

  // passwd and del take the account number from the usNo column, while login takes the user name.
  const std::string op1 = rows[1][0];
  ASSERT_EQ(Dbutil({"user", "passwd", op1, "--password-stdin"}, "renewed\n").code, 0);
  // Both logins are needed: the old password must stop working and the new one must start to.
  EXPECT_EQ(Dbutil({"user", "login", "op1", "--password-stdin"}, "first\n").code, 1);
  EXPECT_EQ(Dbutil({"user", "login", "op1", "--password-stdin"}, "renewed\n").code, 0);

  ASSERT_EQ(Dbutil({"user", "del", op1}).code, 0);
  const json left = DbutilJson({"user", "list"});
  ASSERT_EQ(left["rows"].size(), 1u);
  EXPECT_EQ(left["rows"][0]["user"], "op2");
  // Deleting the same number twice must be reported as an error, not pass as a silent success.
  const Result again = Dbutil({"user", "del", op1});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("there is no account #" + op1), std::string::npos) << again.err;
}

TEST_F(DbutilUserTest, PasswordThatDoesNotFitIsRefused) {
  // 64 bytes is the shortest password over the limit of 63, so this checks the boundary itself.
  const Result result = Dbutil({"user", "add", "op1", "--name", "x", "--level", "2",
                                "--password-stdin"},
                               std::string(64, 'p') + "\n");
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.err.find("longer than 63 bytes"), std::string::npos) << result.err;
  // The refusal must come before anything is stored; a shortened password or half-made account
  // would show up here.
  EXPECT_EQ(DbutilJson({"user", "list"})["rows"].size(), 0u);
}

class DbutilMarkTest : public DbutilFixture {};

TEST_F(DbutilMarkTest, SetFindAndDeleteBookmarks) {
  // Two bookmarks share a name but differ in user, note and time, so each filter below can tell
  // them apart. The third has another name and must stay out of every "shift change" list. The
  // comma in this note is there for the CSV check.
  ASSERT_EQ(Dbutil({"mark", "add", "shift change", "--user", "op1", "--note", "pump 3, checked",
                    "--time", "2026-03-04 08:00"})
                .code,
            0);
  ASSERT_EQ(Dbutil({"mark", "add", "shift change", "--user", "op2", "--note", "valve 12",
                    "--time", "2026-03-04 20:00:30"})
                .code,
            0);
  ASSERT_EQ(Dbutil({"mark", "add", "alarm", "--user", "op1"}).code, 0);

  const json all = DbutilJson({"mark", "list", "shift change"});
  ASSERT_EQ(all["rows"].size(), 2u) << all.dump(2);
  EXPECT_EQ(all["rows"][0]["time"], "2026-03-04 08:00:00.000");
  EXPECT_EQ(all["rows"][0]["note"], "pump 3, checked");
  // bmTime is the raw stamp, whereas time is the formatted text, so this also checks that the
  // seconds given were kept.
  EXPECT_EQ(all["rows"][1]["bmTime"], LocalStampOf(2026, 3, 4, 20, 0, 30));

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> users;
  };
  // The bookmarks lie at 08:00:00 and 20:00:30 on 4 March. A start of 12:00 therefore leaves only
  // op2, and an end on 3 March leaves none, which must be an empty list with exit code 0.
  const Case cases[] = {
      {{"--user", "op2"}, {"op2"}},
      {{"--grep", "pump"}, {"op1"}},
      {{"--from", "2026-03-04 12:00"}, {"op2"}},
      {{"--to", "2026-03-04 08:00"}, {"op1"}},  // inclusive to the end of the minute
      {{"--to", "2026-03-03"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"mark", "list", "shift change"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> users;
    const json found = DbutilJson(args);
    for (const auto& row : found["rows"]) users.push_back(row["user"]);
    EXPECT_EQ(users, c.users) << testing::PrintToString(c.args);
  }

  const Result csv = Dbutil({"mark", "list", "shift change", "--format", "csv"});
  const auto rows = ParseCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u) << csv.out;
  EXPECT_EQ(rows[1][4], "pump 3, checked");  // the quoted comma survives

  // JSON holds bmNo as a number, but the command line needs text.
  const std::string first = std::to_string(all["rows"][0]["bmNo"].get<int64_t>());
  ASSERT_EQ(Dbutil({"mark", "del", first}).code, 0);
  const json left = DbutilJson({"mark", "list", "shift change"});
  // The remaining bookmark has the same name as the deleted one, which shows that del goes by
  // number and not by name.
  ASSERT_EQ(left["rows"].size(), 1u);
  EXPECT_EQ(left["rows"][0]["user"], "op2");
}

}  // namespace
}  // namespace dbutil_test
