// Conformance of the driver through the real driver manager: the connection
// forms and every statement shape the stores send, with the ODBC 3 results
// the library depends on.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db_utils/odbc_driver.h"
#include "odbc_client.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using db_test::AccessConnectionString;
using db_test::OdbcClient;

// OpenLog and OpenUser bind columns by position, so the order of names in their probes must match
// the numbers in the SQLBindCol calls.
constexpr const char* kLogProbe = "SELECT logNo, logTime, logType, logNote FROM Log_Table";
constexpr const char* kUserProbe =
    "SELECT usNo, usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL FROM User_Table";
constexpr const char* kMarkProbe = "SELECT bmNo, bmTime, bmName, bmUser, bmNote FROM Bookmark_Table";

// Row buffers laid out like the library's records.
struct LogRow {
  uint64_t logNo = 0, logTime = 0;
  uint32_t logType = 0;
  char logNote[128] = {0};
  // One entry per column; a fetch stores the value's length there, or SQL_NULL_DATA for a NULL.
  SQLLEN ind[4] = {0};
};

struct UserRow {
  uint64_t usNo = 0;
  char usName[64] = {0}, usUser[64] = {0};
  uint64_t usKey = 0;
  uint32_t usLevel = 0;
  uint64_t usPwrFun = 0, usPwrScrH = 0, usPwrScrL = 0;
  SQLLEN ind[8] = {0};
};

class DriverTest : public ::testing::Test {
 protected:
  // The tests insert rows, add a table and create a trigger, so they work on copies and leave the
  // built templates as they are.
  void SetUp() override {
    const fs::path defaults = db_test::DefaultDir();
    fs::copy_file(defaults / "Log" / "log.mdb", dir_.path() / "log.mdb");
    fs::copy_file(defaults / "user.mdb", dir_.path() / "user.mdb");
    fs::copy_file(defaults / "mark.mdb", dir_.path() / "mark.mdb");
  }

  std::string File(const char* name) const { return (dir_.path() / name).string(); }

  // Connects and prepares like a store: bind by number, probe, close cursor.
  void OpenLog(OdbcClient& c, LogRow& row) {
    ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS) << c.DbcDiag();
    // The driver keeps these addresses and writes through them at each fetch, so row must outlive
    // its use with c.
    SQLBindCol(c.stmt(), 1, SQL_C_UBIGINT, &row.logNo, 0, &row.ind[0]);
    SQLBindCol(c.stmt(), 2, SQL_C_UBIGINT, &row.logTime, 0, &row.ind[1]);
    SQLBindCol(c.stmt(), 3, SQL_C_ULONG, &row.logType, 0, &row.ind[2]);
    SQLBindCol(c.stmt(), 4, SQL_C_CHAR, row.logNote, sizeof row.logNote, &row.ind[3]);
    ASSERT_EQ(c.Exec(kLogProbe), SQL_SUCCESS) << c.StmtDiag();
    // An open cursor would block the next statement on this handle. Closing it keeps the column
    // bindings, which the later SELECT * queries rely on.
    ASSERT_EQ(SQLCloseCursor(c.stmt()), SQL_SUCCESS);
  }

  void OpenUser(OdbcClient& c, UserRow& row) {
    ASSERT_EQ(c.Connect(AccessConnectionString(File("user.mdb"))), SQL_SUCCESS) << c.DbcDiag();
    SQLBindCol(c.stmt(), 1, SQL_C_UBIGINT, &row.usNo, 0, &row.ind[0]);
    SQLBindCol(c.stmt(), 2, SQL_C_CHAR, row.usName, sizeof row.usName, &row.ind[1]);
    SQLBindCol(c.stmt(), 3, SQL_C_CHAR, row.usUser, sizeof row.usUser, &row.ind[2]);
    SQLBindCol(c.stmt(), 4, SQL_C_UBIGINT, &row.usKey, 0, &row.ind[3]);
    // usLevel is the one 32-bit column; binding it as 64 bits would write past the field.
    SQLBindCol(c.stmt(), 5, SQL_C_ULONG, &row.usLevel, 0, &row.ind[4]);
    SQLBindCol(c.stmt(), 6, SQL_C_UBIGINT, &row.usPwrFun, 0, &row.ind[5]);
    SQLBindCol(c.stmt(), 7, SQL_C_UBIGINT, &row.usPwrScrH, 0, &row.ind[6]);
    SQLBindCol(c.stmt(), 8, SQL_C_UBIGINT, &row.usPwrScrL, 0, &row.ind[7]);
    ASSERT_EQ(c.Exec(kUserProbe), SQL_SUCCESS) << c.StmtDiag();
    ASSERT_EQ(SQLCloseCursor(c.stmt()), SQL_SUCCESS);
  }

  // The log writer's insert: logTime and logNote as text parameters; the
  // note's indicator is SQL_NTS unless one is given.
  SQLRETURN InsertLog(OdbcClient& c, const char* time, const char* note, SQLLEN* note_indicator = nullptr) {
    // The parameter numbers count the ? marks, not the columns: logNote is the third column listed
    // but parameter 2, since logType is the literal 4.
    c.BindText(1, time);
    c.BindText(2, note, note_indicator);
    return c.Exec("INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)");
  }

  // The user store's insert: every value but usLevel as text.
  SQLRETURN InsertUser(OdbcClient& c, const char* name, const char* user, const char* key, int level,
                       const char* fun, const char* scr_h, const char* scr_l) {
    c.BindText(1, name);
    c.BindText(2, user);
    c.BindText(3, key);
    c.BindText(4, fun);
    c.BindText(5, scr_h);
    c.BindText(6, scr_l);
    // The level goes into the text as digits, so the ? marks skip it: fun is parameter 4 although
    // usPwrFun is the fifth column.
    return c.Exec("INSERT INTO User_Table (usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL) "
                  "VALUES (?, ?, ?, " + std::to_string(level) + ", ?, ?, ?)");
  }

  db_test::TempDir dir_;
};

TEST_F(DriverTest, ConnectsWithEveryConnectionStringForm) {
  const std::string path = File("mark.mdb");
  // The forms differ in the case of the keywords, the blanks around keys and values, the closing
  // semicolon, braces around the path, and Database in place of DBQ.
  const std::vector<std::string> forms = {
      "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=" + path + ";",
      "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=" + path,
      "driver={Microsoft Access Driver (*.mdb)} ;  dbq = " + path + " ; ",
      "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ={" + path + "};",
      "DRIVER={Microsoft Access Driver (*.mdb)}; Database=" + path + ";",
  };
  for (const std::string& form : forms) {
    OdbcClient c;
    ASSERT_EQ(c.Connect(form), SQL_SUCCESS) << form << " " << c.DbcDiag();
    // Running the probe shows that the path was taken out of the string correctly, because the
    // file reached has the bookmark table.
    EXPECT_EQ(c.Exec(kMarkProbe), SQL_SUCCESS) << form << " " << c.StmtDiag();
  }
}

TEST_F(DriverTest, MissingOrForeignFileFailsWithDiagnosticAndIsNotCreated) {
  const std::string missing = File("absent.mdb");
  {
    OdbcClient c;
    EXPECT_EQ(c.Connect(AccessConnectionString(missing)), SQL_ERROR);
    // The diagnostic text begins with the five-character SQLSTATE; 08001 means that the connection
    // could not be established.
    EXPECT_EQ(c.DbcDiag().substr(0, 5), "08001") << c.DbcDiag();
    // SQLite can create a missing file when it opens it. A wrong path must fail here instead of
    // producing an empty database.
    EXPECT_FALSE(fs::exists(missing));
  }
  {
    OdbcClient c;
    EXPECT_EQ(c.Connect("DRIVER={Microsoft Access Driver (*.mdb)};"), SQL_ERROR);
    EXPECT_EQ(c.DbcDiag().substr(0, 5), "08001");
  }
  const std::string text_file = File("notes.mdb");
  FILE* f = std::fopen(text_file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a database file, just some text that is long enough to look like a header", f);
  std::fclose(f);
  OdbcClient c;
  // SQLite does not read the file when it opens it, so a foreign file is noticed at connect only
  // if the driver reads from it there.
  EXPECT_EQ(c.Connect(AccessConnectionString(text_file)), SQL_ERROR);
  EXPECT_EQ(c.DbcDiag().substr(0, 5), "08001") << c.DbcDiag();
}

TEST_F(DriverTest, ProbeFailsOnATableWithoutTheBoundColumns) {
  OdbcClient setup;
  ASSERT_EQ(setup.Connect(AccessConnectionString(File("mark.mdb"))), SQL_SUCCESS);
  // The table lacks logNote. A SELECT * would still succeed on it, but the probe names its columns
  // and so fails at once.
  ASSERT_EQ(setup.Exec("CREATE TABLE Log_Table (logNo INTEGER, logTime INTEGER, logType INTEGER)"), SQL_SUCCESS);
  EXPECT_EQ(setup.Exec(kLogProbe), SQL_ERROR);
  // The state tells the causes apart: 42S22 for an unknown column, 42S02 for an unknown table and
  // 42000 for a syntax error.
  EXPECT_EQ(setup.StmtState(), "42S22") << setup.StmtDiag();
  EXPECT_EQ(setup.Exec("SELECT * FROM No_Table"), SQL_ERROR);
  EXPECT_EQ(setup.StmtState(), "42S02") << setup.StmtDiag();
  EXPECT_EQ(setup.Exec("SELEC nonsense"), SQL_ERROR);
  EXPECT_EQ(setup.StmtState(), "42000") << setup.StmtDiag();
}

TEST_F(DriverTest, UserStatementsRoundTripSixtyFourBitsAndReportNoRowAsNoData) {
  OdbcClient c;
  UserRow row;
  OpenUser(c, row);
  // The two inserts get the numbers 1 and 2, which the update and the deletes below use.
  ASSERT_EQ(InsertUser(c, "Admin", "admin", "100", 9, "0", "0", "0"), SQL_SUCCESS) << c.StmtDiag();
  // These values sit at the edges of the signed range. They are read into unsigned buffers with
  // their bits unchanged: -1 comes back as sixteen F digits, and the level -2 as 0xFFFFFFFE in 32
  // bits.
  ASSERT_EQ(InsertUser(c, "Bob Smith", "Bob", "-1", -2, "9223372036854775807", "4294967295", "-9223372036854775808"),
            SQL_SUCCESS)
      << c.StmtDiag();

  // Text equality ignores case, as the account search relies on.
  c.BindText(1, "BOB");
  ASSERT_EQ(c.Exec("SELECT * FROM User_Table WHERE usUser = ? ORDER BY User_Table.usNo asc;"), SQL_SUCCESS)
      << c.StmtDiag();
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS) << c.StmtDiag();
  EXPECT_EQ(row.usNo, 2u);
  EXPECT_STREQ(row.usName, "Bob Smith");
  EXPECT_STREQ(row.usUser, "Bob");
  EXPECT_EQ(row.usKey, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(row.usLevel, 0xFFFFFFFEu);
  EXPECT_EQ(row.usPwrFun, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(row.usPwrScrH, 4294967295ull);
  EXPECT_EQ(row.usPwrScrL, 0x8000000000000000ull);
  // A second row would mean that the comparison had matched more than Bob.
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_NO_DATA);
  SQLCloseCursor(c.stmt());

  const std::string update =
      "UPDATE User_Table SET User_Table.usName = ?, User_Table.usUser = ?, User_Table.usKey = ?, "
      "User_Table.usLevel = 3, User_Table.usPwrFun = ?, User_Table.usPwrScrH = ?, User_Table.usPwrScrL = ? "
      "WHERE usNo = ";
  // Six parameters for seven columns, since usLevel is the literal 3; the row number is appended
  // to the text for each call.
  c.BindText(1, "Robert");
  c.BindText(2, "bob");
  c.BindText(3, "77");
  c.BindText(4, "1");
  c.BindText(5, "2");
  c.BindText(6, "3");
  EXPECT_EQ(c.Exec(update + "2"), SQL_SUCCESS) << c.StmtDiag();
  // In ODBC 3 an update that touches no row returns SQL_NO_DATA, which lets a caller tell a
  // missing row from a changed one.
  EXPECT_EQ(c.Exec(update + "3"), SQL_NO_DATA);
  // Starting from -5 shows that SQLRowCount really wrote the 0.
  SQLLEN count = -5;
  SQLRowCount(c.stmt(), &count);
  EXPECT_EQ(count, 0);

  ASSERT_EQ(c.Exec("SELECT * FROM User_Table ORDER BY User_Table.usNo asc;"), SQL_SUCCESS);
  // The first fetch passes over the Admin row; the second brings the updated one into row.
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  EXPECT_STREQ(row.usName, "Robert");
  EXPECT_EQ(row.usKey, 77u);
  EXPECT_EQ(row.usLevel, 3u);
  SQLCloseCursor(c.stmt());

  // DELETE * is Access syntax that SQLite itself does not accept, so these lines also check that
  // the driver copes with it.
  EXPECT_EQ(c.Exec("DELETE * FROM User_Table WHERE usNo = 5"), SQL_NO_DATA);
  EXPECT_EQ(c.Exec("DELETE * FROM User_Table WHERE usNo = 2"), SQL_SUCCESS) << c.StmtDiag();
  EXPECT_EQ(c.Exec("DELETE * FROM User_Table WHERE usNo = 2"), SQL_NO_DATA);
}

TEST_F(DriverTest, TextParametersAreStoredVerbatim) {
  OdbcClient c;
  LogRow row;
  OpenLog(c, row);
  // Each text could be damaged in its own way: quotes and semicolons by being pasted into SQL,
  // 0042 by being turned into a number, the blanks by trimming, and the empty text by becoming
  // NULL.
  const std::vector<std::string> notes = {
      "it's; -- 100% _done_", "'; DROP TABLE Log_Table; --", "0042", " spaced  out ", "\"quoted\" [x] ?", "",
      "Channel 3 - caf\xC3\xA9",
  };
  for (const std::string& note : notes) ASSERT_EQ(InsertLog(c, "1700000000", note.c_str()), SQL_SUCCESS);
  // An explicit length instead of SQL_NTS stops at that length.
  SQLLEN length = 3;
  // The text has six characters but its indicator says 3, so "abc" is stored, as the fetch after
  // the loop checks.
  ASSERT_EQ(InsertLog(c, "1700000001", "abcdef", &length), SQL_SUCCESS);

  ASSERT_EQ(c.Exec("SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;"), SQL_SUCCESS);
  for (const std::string& note : notes) {
    ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
    EXPECT_EQ(std::string(row.logNote), note);
    // The indicator counts bytes, so the two-byte character at the end of the last note counts
    // twice. For the empty note it is 0, not SQL_NULL_DATA.
    EXPECT_EQ(row.ind[3], static_cast<SQLLEN>(note.size()));
    EXPECT_EQ(row.logTime, 1700000000u);
  }
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  EXPECT_STREQ(row.logNote, "abc");
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_NO_DATA);
}

TEST_F(DriverTest, LogSearchShapesSeeTheProbeBindings) {
  OdbcClient c;
  LogRow row;
  OpenLog(c, row);
  // Row n gets the time 999 + n, as the numbers start at 1 and the times at 1000; the checks below
  // rest on this.
  const char* notes[] = {"one", "xABy", "three", "cab", "five", "six ab", "seven", "eight"};
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(InsertLog(c, std::to_string(1000 + i).c_str(), notes[i]), SQL_SUCCESS) << c.StmtDiag();
  }

  ASSERT_EQ(c.Exec("SELECT * FROM Log_Table WHERE logNo >= 5 AND logTime <= 1006 ORDER BY Log_Table.logNo asc;"),
            SQL_SUCCESS)
      << c.StmtDiag();
  std::vector<uint64_t> numbers;
  while (SQLFetch(c.stmt()) == SQL_SUCCESS) {
    numbers.push_back(row.logNo);
    EXPECT_EQ(row.logTime, 999 + row.logNo);
    EXPECT_EQ(row.logType, 4u);
  }
  // logNo >= 5 leaves the rows 5 to 8, and logTime <= 1006 drops row 8 with its time of 1007.
  EXPECT_EQ(numbers, (std::vector<uint64_t>{5, 6, 7}));
  SQLCloseCursor(c.stmt());

  // The doubled percent signs match like single ones. LIKE ignores the case of ASCII letters, so
  // "xABy" is found as well.
  c.BindText(1, "%%ab%%");
  ASSERT_EQ(c.Exec("SELECT * FROM Log_Table WHERE logNote LIKE ? ORDER BY Log_Table.logNo asc;"), SQL_SUCCESS);
  std::vector<std::string> found;
  while (SQLFetch(c.stmt()) == SQL_SUCCESS) found.push_back(row.logNote);
  EXPECT_EQ(found, (std::vector<std::string>{"xABy", "cab", "six ab"}));
  SQLCloseCursor(c.stmt());
  EXPECT_EQ(SQLCloseCursor(c.stmt()), SQL_ERROR);  // no cursor is open any more
  EXPECT_EQ(c.StmtState(), "24000");
}

TEST_F(DriverTest, FetchReportsTruncationAndNull) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS);
  // Room for seven characters and the terminator, so that the first note just fits and the second
  // does not.
  char note[8];
  SQLLEN note_ind = 0;
  SQLBindCol(c.stmt(), 4, SQL_C_CHAR, note, sizeof note, &note_ind);
  ASSERT_EQ(InsertLog(c, "1", "1234567"), SQL_SUCCESS);                 // fits with its NUL
  ASSERT_EQ(InsertLog(c, "2", "a note of twenty....."), SQL_SUCCESS);  // 21 characters
  // With SQL_NULL_DATA as its indicator the parameter is stored as NULL and its text is not used.
  SQLLEN null_ind = SQL_NULL_DATA;
  ASSERT_EQ(InsertLog(c, "3", "ignored", &null_ind), SQL_SUCCESS);

  ASSERT_EQ(c.Exec("SELECT * FROM Log_Table ORDER BY Log_Table.logNo asc;"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  EXPECT_STREQ(note, "1234567");
  // The row is still delivered, but with a warning: state 01004 reports the cut, the buffer holds
  // seven characters and a terminator, and the indicator gives the full length of 21.
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(c.StmtState(), "01004");
  EXPECT_STREQ(note, "a note ");
  EXPECT_EQ(note_ind, 21);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  // Only the indicator tells a NULL from a text, so it has to be looked at before the buffer.
  EXPECT_EQ(note_ind, SQL_NULL_DATA);
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_NO_DATA);
}

TEST_F(DriverTest, GetDataConvertsAndDeliversLongTextInPieces) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("mark.mdb"))), SQL_SUCCESS);
  SQLBIGINT time = -5;
  // The time is bound as a native 64-bit integer here, while the log and user inserts send their
  // numbers as text.
  SQLBindParameter(c.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &time, 0, nullptr);
  c.BindText(2, "name");
  c.BindText(3, "user");
  c.BindText(4, "a fairly long bookmark note");
  ASSERT_EQ(c.Exec("INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (?, ?, ?, ?)"), SQL_SUCCESS)
      << c.StmtDiag();
  // bmTime is selected twice so that it can be read once as a number and once as text, each from a
  // column of its own.
  ASSERT_EQ(c.Exec("SELECT bmTime, bmNote, bmTime FROM Bookmark_Table"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);

  SQLUBIGINT as_unsigned = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 1, SQL_C_UBIGINT, &as_unsigned, 0, nullptr), SQL_SUCCESS);
  // The bits of -5 come through unchanged, which as an unsigned value is 2^64 - 5.
  EXPECT_EQ(as_unsigned, static_cast<SQLUBIGINT>(-5));
  std::string assembled;
  char piece[10];
  SQLLEN ind = 0;
  SQLRETURN rc;
  // Each call delivers up to nine characters and a terminator and goes on where the last one
  // stopped. The 27 characters come in three pieces of nine, and the fourth call returns
  // SQL_NO_DATA.
  while ((rc = SQLGetData(c.stmt(), 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    assembled += piece;
  }
  EXPECT_EQ(assembled, "a fairly long bookmark note");
  char text[32];
  EXPECT_EQ(SQLGetData(c.stmt(), 3, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  EXPECT_STREQ(text, "-5");
  SQLINTEGER as_long = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 2, SQL_C_SLONG, &as_long, 0, &ind), SQL_ERROR);  // text that is no number
  // 22018 reports a text that can't be converted to the number asked for.
  EXPECT_EQ(c.StmtState(), "22018");
}

TEST_F(DriverTest, GetDataDeliversWideTextAndBinaryInPieces) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("mark.mdb"))), SQL_SUCCESS);
  // "Zoë €1 𝄞": two-byte, three-byte and four-byte UTF-8 (a surrogate pair).
  ASSERT_EQ(c.Exec("SELECT 'Zo\xC3\xAB \xE2\x82\xAC" "1 \xF0\x9D\x84\x9E', X'0102030405'"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);

  const std::u16string expected = u"Zo\u00EB \u20AC" u"1 \U0001D11E";
  std::u16string assembled;
  SQLWCHAR piece[4];  // three characters and the terminator per call
  SQLLEN ind = 0;
  SQLRETURN rc = SQLGetData(c.stmt(), 1, SQL_C_WCHAR, piece, sizeof piece, &ind);
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  // The first call already reports the whole length in bytes. The text has nine UTF-16 units,
  // since its last character takes two.
  EXPECT_EQ(ind, static_cast<SQLLEN>(expected.size() * sizeof(SQLWCHAR)));
  // The first piece is already in the buffer, so the body appends it before the next call
  // overwrites it. Nine units arrive as three pieces of three.
  for (; rc != SQL_NO_DATA; rc = SQLGetData(c.stmt(), 1, SQL_C_WCHAR, piece, sizeof piece, &ind)) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    for (const SQLWCHAR* p = piece; *p; ++p) assembled.push_back(static_cast<char16_t>(*p));
  }
  EXPECT_EQ(assembled, expected);

  // Binary pieces fill the whole buffer: no terminator is written.
  std::vector<unsigned char> bytes;
  unsigned char two[2];
  while ((rc = SQLGetData(c.stmt(), 2, SQL_C_BINARY, two, sizeof two, &ind)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    // The indicator gives the bytes that were left before the call, 5, then 3, then 1, so it can
    // exceed the buffer; the minimum limits the copy to the 2, 2 and 1 bytes delivered.
    bytes.insert(bytes.end(), two, two + std::min<SQLLEN>(ind, 2));
  }
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 2, 3, 4, 5}));
}

TEST_F(DriverTest, ManualCommitRollsBackAndCommits) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS);
  // With autocommit off, the next insert opens a transaction that lasts until SQLEndTran.
  ASSERT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(InsertLog(c, "1", "rolled back"), SQL_SUCCESS);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
  ASSERT_EQ(InsertLog(c, "2", "committed"), SQL_SUCCESS);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT), SQL_SUCCESS);

  // A second connection sees only committed rows, so it is the one to ask what really reached the
  // file.
  OdbcClient other;
  LogRow row;
  OpenLog(other, row);
  ASSERT_EQ(other.Exec("SELECT * FROM Log_Table"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(other.stmt()), SQL_SUCCESS);
  EXPECT_STREQ(row.logNote, "committed");
  EXPECT_EQ(SQLFetch(other.stmt()), SQL_NO_DATA);
}

// After a failed statement in manual-commit mode the driver tells whether
// the transaction, with the statements before it, is still open: a refused
// row leaves it open (ABORT undoes that statement only); RAISE(ROLLBACK)
// makes the engine roll the whole transaction back, as disk full can.
TEST_F(DriverTest, TellsWhetherATransactionIsStillOpenAfterAFailedStatement) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS);
  // The WHEN clause catches both refused notes and lets the kept ones pass; the CASE then picks
  // the kind of refusal by the exact text.
  ASSERT_EQ(c.Exec("CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote LIKE 'refuse%' "
                   "BEGIN SELECT CASE WHEN NEW.logNote = 'refuse all' THEN RAISE(ROLLBACK, 'all refused') "
                   "ELSE RAISE(ABORT, 'row refused') END; END"),
            SQL_SUCCESS)
      << c.StmtDiag();
  auto open = [&c] {
    // 99 is neither SQL_TRUE nor SQL_FALSE, so a call that left the value unwritten would fail the
    // comparisons.
    SQLUINTEGER value = 99;
    EXPECT_EQ(SQLGetConnectAttr(c.dbc(), SQL_ATTR_DBU_TRANSACTION_OPEN, &value, SQL_IS_UINTEGER, nullptr),
              SQL_SUCCESS)
        << c.DbcDiag();
    return value;
  };
  EXPECT_EQ(open(), SQLUINTEGER{SQL_FALSE});  // autocommit
  ASSERT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  // Switching autocommit off does not open a transaction by itself; the first statement does.
  EXPECT_EQ(open(), SQLUINTEGER{SQL_FALSE});  // nothing run yet

  struct Step {
    const char* note;
    SQLRETURN result;
    const char* state;
    SQLUINTEGER openAfter;
  } steps[] = {
      {"kept 1", SQL_SUCCESS, "", SQL_TRUE},
      {"refuse one", SQL_ERROR, "23000", SQL_TRUE},
      {"kept 2", SQL_SUCCESS, "", SQL_TRUE},
      {"refuse all", SQL_ERROR, "23000", SQL_FALSE},
      {"kept 3", SQL_SUCCESS, "", SQL_TRUE},
  };
  // "kept 1" opens a transaction, "refuse one" loses only itself, and "kept 2" joins the same
  // transaction. "refuse all" then undoes both kept rows and closes it, so "kept 3" opens a new
  // one, the only one left to commit.
  for (const Step& step : steps) {
    EXPECT_EQ(InsertLog(c, "7", step.note), step.result) << step.note;
    if (step.result != SQL_SUCCESS) {
      EXPECT_EQ(c.StmtState(), step.state) << step.note;
    }
    EXPECT_EQ(open(), step.openAfter) << step.note;
  }
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(open(), SQLUINTEGER{SQL_FALSE});
  // The attribute only reports, so setting it must fail; HY092 is the state for an invalid
  // attribute.
  EXPECT_EQ(SQLSetConnectAttr(c.dbc(), SQL_ATTR_DBU_TRANSACTION_OPEN, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0),
            SQL_ERROR);
  EXPECT_EQ(c.DbcDiag().substr(0, 5), "HY092");

  OdbcClient other;
  LogRow row;
  OpenLog(other, row);
  ASSERT_EQ(other.Exec("SELECT * FROM Log_Table ORDER BY logNo"), SQL_SUCCESS);
  std::vector<std::string> notes;
  while (SQLFetch(other.stmt()) == SQL_SUCCESS) notes.emplace_back(row.logNote);
  EXPECT_EQ(notes, std::vector<std::string>{"kept 3"});  // the rollback took kept 1 and 2
}

// Commits are on the disk before they return: the build tree registers the
// driver with the installed template's settings.
TEST_F(DriverTest, CommitsAreSynchronousAtFullByDefault) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS);
  // -1 is not a level SQLite reports, so a fetch that wrote nothing would fail the check below.
  SQLINTEGER level = -1;
  SQLLEN indicator = 0;
  SQLBindCol(c.stmt(), 1, SQL_C_SLONG, &level, 0, &indicator);
  ASSERT_EQ(c.Exec("PRAGMA synchronous"), SQL_SUCCESS) << c.StmtDiag();
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  EXPECT_EQ(level, 2);  // FULL
}

TEST_F(DriverTest, TwoCursorsOnTheSameTextAndConnectionStayApart) {
  OdbcClient c;
  LogRow row;
  OpenLog(c, row);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(InsertLog(c, "5", "n"), SQL_SUCCESS);
  SQLHSTMT second = SQL_NULL_HSTMT;
  // OdbcClient offers one statement, so the second cursor on the connection needs a handle
  // allocated here.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc(), &second), SQL_SUCCESS);
  const char* sql = "SELECT logNo FROM Log_Table ORDER BY logNo";
  ASSERT_EQ(c.Exec(sql), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(second, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS), SQL_SUCCESS);
  SQLUBIGINT other = 0;
  SQLBindCol(second, 1, SQL_C_UBIGINT, &other, 0, nullptr);
  // Two steps on the first cursor and one on the second must leave them at rows 2 and 1. If equal
  // texts shared one engine statement, running the second would restart the first, and each fetch
  // would move both.
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(second), SQL_SUCCESS);
  EXPECT_EQ(row.logNo, 2u);
  EXPECT_EQ(other, 1u);
  // c does not own this handle, so it is freed here while the connection is still open.
  SQLFreeHandle(SQL_HANDLE_STMT, second);
}

TEST_F(DriverTest, RefusesWhatItDoesNotImplement) {
  OdbcClient c;
  ASSERT_EQ(c.Connect(AccessConnectionString(File("log.mdb"))), SQL_SUCCESS);
  // The whole batch is refused, so a caller can't take the result of the first statement for that
  // of both.
  EXPECT_EQ(c.Exec("SELECT 1; SELECT 2"), SQL_ERROR);
  EXPECT_EQ(c.StmtState(), "42000");
  // The driver does not fail on a cursor type it lacks but puts another in its place; 01S02 tells
  // the caller that the value was changed.
  EXPECT_EQ(SQLSetStmtAttr(c.stmt(), SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_DYNAMIC), 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(c.StmtState(), "01S02");
  EXPECT_EQ(SQLPrimaryKeys(c.stmt(), nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("Log_Table")),
                           SQL_NTS),
            SQL_ERROR);
  EXPECT_EQ(c.StmtState(), "IM001");  // the driver manager knows it from SQLGetFunctions
}

}  // namespace
