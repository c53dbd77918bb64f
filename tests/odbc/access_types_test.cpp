// The Access column types at the C level, through the driver manager: how
// each declared type is described (SQLDescribeCol, SQLColAttribute and
// SQLColumns agree), dates through the C date structures, exact decimals
// through SQL_C_NUMERIC and text, bytes in pieces, values sent at
// execution, and row counts after DDL.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "odbc_client.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using db_test::AccessConnectionString;
using db_test::OdbcClient;

// Drives an ODBC driver through raw ODBC calls: each test works in its own copy of mark.mdb, sends
// values in, and compares what comes back with the value, type or SQLSTATE expected. Within a test
// all SQL shares one connection and one statement handle, so a cursor is closed before the next
// query and column bindings are dropped before other fetches. Bound parameters and columns point
// at local variables, which have to stay alive until the execution or fetch that uses them. Text
// only casts const away for ODBC's argument types and copies nothing.
SQLCHAR* Text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

class AccessTypesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so tables and rows made by one test are
  // not there in the next. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    fs::copy_file(db_test::DefaultDir() / "mark.mdb", dir_.path() / "mark.mdb");
    ASSERT_EQ(c_.Connect(AccessConnectionString((dir_.path() / "mark.mdb").string())), SQL_SUCCESS) << c_.DbcDiag();
  }

  // The first column of the first row of a query, as text.
  std::string TextOf(const std::string& sql) {
    // These are EXPECTs because ASSERT macros can only be used in functions returning void. After
    // a failure the helper therefore runs on and returns whatever buf holds, at worst an empty
    // string.
    EXPECT_EQ(c_.Exec(sql), SQL_SUCCESS) << sql << ": " << c_.StmtDiag();
    EXPECT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS) << sql;
    char buf[256] = {};
    SQLLEN ind = 0;
    // SQL_SUCCEEDED also accepts SQL_SUCCESS_WITH_INFO, so text longer than 255 characters would
    // come back cut, without a failure here.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(c_.stmt(), 1, SQL_C_CHAR, buf, sizeof buf, &ind))) << c_.StmtDiag();
    // Frees the shared statement for the caller's next query; with the cursor left open, executing
    // again would be a sequence error.
    SQLCloseCursor(c_.stmt());
    // A NULL column and the text NULL give the same result, so a test that must tell them apart
    // has to read the indicator itself.
    return ind == SQL_NULL_DATA ? "NULL" : buf;
  }

  // Declared before c_, so it is destroyed after it: the client goes first, then the directory
  // holding its database file.
  db_test::TempDir dir_;
  OdbcClient c_;
};

TEST_F(AccessTypesTest, EachDeclaredTypeIsDescribedAlikeByTheResultAndTheCatalog) {
  // One declared type and the description wanted for it. The position in the array matters: entry
  // i becomes column c<i>, result column i + 1 and row i of the catalog.
  struct Expected {
    const char* decl;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    const char* type_name;
  };
  // Size is the ODBC column size. For DATETIME it is 29: 19 characters for date and time, a point,
  // and 9 fraction digits. MONEY and CURRENCY take no arguments, yet have to report precision 19
  // and scale 4.
  const Expected types[] = {
      {"INTEGER", SQL_BIGINT, 19, 0, "INTEGER"},  // the record tables' 64-bit numbers
      {"TEXT", SQL_VARCHAR, 255, 0, "TEXT"},
      {"TEXT(50)", SQL_VARCHAR, 50, 0, "TEXT"},
      {"MEMO", SQL_LONGVARCHAR, 1073741823, 0, "MEMO"},
      {"DATETIME", SQL_TYPE_TIMESTAMP, 29, 9, "DATETIME"},
      {"DATE", SQL_TYPE_DATE, 10, 0, "DATE"},
      {"TIME", SQL_TYPE_TIME, 8, 0, "TIME"},
      {"YESNO", SQL_BIT, 1, 0, "YESNO"},
      {"BIT", SQL_BIT, 1, 0, "BIT"},
      {"NUMERIC(10,2)", SQL_NUMERIC, 10, 2, "NUMERIC"},
      {"DECIMAL(18,4)", SQL_DECIMAL, 18, 4, "DECIMAL"},
      {"MONEY", SQL_NUMERIC, 19, 4, "MONEY"},
      {"CURRENCY", SQL_NUMERIC, 19, 4, "CURRENCY"},
      {"BINARY(8)", SQL_BINARY, 8, 0, "BINARY"},
      {"VARBINARY(16)", SQL_VARBINARY, 16, 0, "VARBINARY"},
      {"LONGBINARY", SQL_LONGVARBINARY, 1073741823, 0, "LONGBINARY"},
      {"IMAGE", SQL_LONGVARBINARY, 1073741823, 0, "IMAGE"},
      {"OLEOBJECT", SQL_LONGVARBINARY, 1073741823, 0, "OLEOBJECT"},
      {"DOUBLE", SQL_DOUBLE, 15, 0, "DOUBLE"},
  };
  std::string ddl = "CREATE TABLE t (";
  // Only the first column goes without a leading comma, giving "c0 INTEGER, c1 TEXT, c2 TEXT(50)"
  // and so on.
  for (size_t i = 0; i < std::size(types); ++i) ddl += (i ? ", c" : "c") + std::to_string(i) + " " + types[i].decl;
  ASSERT_EQ(c_.Exec(ddl + ")"), SQL_SUCCESS) << c_.StmtDiag();

  // The table has no rows, so the descriptions have to come from the declarations and not from
  // stored values.
  ASSERT_EQ(c_.Exec("SELECT * FROM t"), SQL_SUCCESS);
  for (size_t i = 0; i < std::size(types); ++i) {
    SCOPED_TRACE(types[i].decl);
    const auto column = static_cast<SQLUSMALLINT>(i + 1);
    // Digits starts at -1 because 0 is a valid expected value; an output left unwritten then
    // cannot pass.
    SQLSMALLINT sql_type = 0, digits = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(c_.stmt(), column, nullptr, 0, nullptr, &sql_type, &size, &digits, nullptr), SQL_SUCCESS);
    EXPECT_EQ(sql_type, types[i].sql_type);
    EXPECT_EQ(size, types[i].size);
    EXPECT_EQ(digits, types[i].digits);
    char name[64] = {};
    // The return code is not checked, but a failed call leaves name empty and the comparison below
    // fails.
    SQLColAttribute(c_.stmt(), column, SQL_DESC_TYPE_NAME, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, types[i].type_name);
  }
  SQLCloseCursor(c_.stmt());

  // Null catalog, schema and column arguments mean no restriction, so the result has one row for
  // each column of t.
  ASSERT_EQ(SQLColumns(c_.stmt(), nullptr, 0, nullptr, 0, Text("t"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << c_.StmtDiag();
  size_t i = 0;
  for (; SQLFetch(c_.stmt()) == SQL_SUCCESS; ++i) {
    // Stops before types[i] is read past its end, should the catalog return more rows than there
    // are declared columns.
    ASSERT_LT(i, std::size(types));
    SCOPED_TRACE(types[i].decl);
    SQLSMALLINT sql_type = 0;
    SQLINTEGER size = 0;
    char name[64] = {};
    SQLLEN ind = 0;
    // SQLColumns fixes the result columns by number: 5 is the data type, 6 the type name, 7 the
    // column size and 9 the decimal digits.
    SQLGetData(c_.stmt(), 5, SQL_C_SSHORT, &sql_type, 0, nullptr);
    SQLGetData(c_.stmt(), 6, SQL_C_CHAR, name, sizeof name, nullptr);
    SQLGetData(c_.stmt(), 7, SQL_C_SLONG, &size, 0, nullptr);
    EXPECT_EQ(sql_type, types[i].sql_type);
    EXPECT_STREQ(name, types[i].type_name);
    EXPECT_EQ(static_cast<SQLULEN>(size), types[i].size);
    SQLSMALLINT digits = -1;
    SQLGetData(c_.stmt(), 9, SQL_C_SSHORT, &digits, 0, &ind);
    // ODBC returns NULL for decimal digits where they do not apply to the type, so the value is
    // compared only when there is one.
    if (ind != SQL_NULL_DATA) {
      EXPECT_EQ(digits, types[i].digits);
    }
  }
  // Catches a catalog that returned too few rows, which the loop alone would let pass.
  EXPECT_EQ(i, std::size(types));
}

TEST_F(AccessTypesTest, DatesGoThroughTheCStructuresAndAreStoredAsIsoText) {
  ASSERT_EQ(c_.Exec("CREATE TABLE d (id INTEGER, ts DATETIME, day DATE, tod TIME)"), SQL_SUCCESS);
  // The last field counts nanoseconds, so 123456789 is stored as .123456789.
  SQL_TIMESTAMP_STRUCT ts{2024, 1, 15, 3, 4, 5, 123456789};
  SQL_DATE_STRUCT day{2024, 2, 29};
  SQL_TIME_STRUCT tod{23, 59, 58};
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &ts, 0, nullptr);
  SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, nullptr);
  SQLBindParameter(c_.stmt(), 3, SQL_PARAM_INPUT, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, &tod, 0, nullptr);
  ASSERT_EQ(c_.Exec("INSERT INTO d VALUES (1, ?, ?, ?)"), SQL_SUCCESS) << c_.StmtDiag();
  // The ODBC 2 names of the structures, and a date put into a DATETIME.
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0, &ts, 0, nullptr);
  // A date sent as a timestamp gains a midnight time. This parameter goes into the DATE column,
  // which keeps the text as sent, hence "2024-02-29 00:00:00" in the check below.
  SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_DATE, SQL_TYPE_TIMESTAMP, 19, 0, &day, 0, nullptr);
  SQLBindParameter(c_.stmt(), 3, SQL_PARAM_INPUT, SQL_C_TIME, SQL_TIME, 8, 0, &tod, 0, nullptr);
  ASSERT_EQ(c_.Exec("INSERT INTO d VALUES (2, ?, ?, ?)"), SQL_SUCCESS) << c_.StmtDiag();

  // Stored as text that sqlite3 users read and sort.
  EXPECT_EQ(TextOf("SELECT ts || '|' || day || '|' || tod FROM d WHERE id = 1"),
            "2024-01-15 03:04:05.123456789|2024-02-29|23:59:58");
  EXPECT_EQ(TextOf("SELECT day FROM d WHERE id = 2"), "2024-02-29 00:00:00");
  // Both rows match, so the fraction also survived the second insert, although that one was bound
  // with size 19 and no decimal digits.
  EXPECT_EQ(TextOf("SELECT count(*) FROM d WHERE ts = #2024-01-15 03:04:05.123456789#"), "2");

  // The column day is selected twice to read the same stored date once as a date and once as a
  // timestamp.
  ASSERT_EQ(c_.Exec("SELECT ts, day, tod, day FROM d WHERE id = 1"), SQL_SUCCESS);
  SQL_TIMESTAMP_STRUCT got_ts{};
  SQL_DATE_STRUCT got_day{};
  SQL_TIME_STRUCT got_tod{};
  SQL_TIMESTAMP_STRUCT day_as_ts{};
  SQLLEN ind[4] = {};
  SQLBindCol(c_.stmt(), 1, SQL_C_TYPE_TIMESTAMP, &got_ts, sizeof got_ts, &ind[0]);
  SQLBindCol(c_.stmt(), 2, SQL_C_TYPE_DATE, &got_day, sizeof got_day, &ind[1]);
  SQLBindCol(c_.stmt(), 3, SQL_C_TYPE_TIME, &got_tod, sizeof got_tod, &ind[2]);
  SQLBindCol(c_.stmt(), 4, SQL_C_TYPE_TIMESTAMP, &day_as_ts, sizeof day_as_ts, &ind[3]);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS) << c_.StmtDiag();
  // Comparing raw bytes works because these structures have no padding between their fields.
  EXPECT_EQ(std::memcmp(&got_ts, &ts, sizeof ts), 0);
  EXPECT_EQ(std::memcmp(&got_day, &day, sizeof day), 0);
  EXPECT_EQ(std::memcmp(&got_tod, &tod, sizeof tod), 0);
  EXPECT_EQ(day_as_ts.year, 2024);
  EXPECT_EQ(day_as_ts.hour, 0);
  EXPECT_EQ(ind[0], static_cast<SQLLEN>(sizeof ts));
  // Without this, later fetches on the same statement would go on writing into these variables.
  SQLFreeStmt(c_.stmt(), SQL_UNBIND);
  SQLCloseCursor(c_.stmt());

  // What is no date is refused, never stored or read as one.
  SQL_TIMESTAMP_STRUCT bad{2024, 2, 30, 0, 0, 0, 0};
  // 2024 is a leap year, but February still ends at 29. The date is well formed with an impossible
  // day, which gives 22008; text in the wrong layout gives 22007 further down.
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &bad, 0, nullptr);
  EXPECT_EQ(c_.Exec("INSERT INTO d (ts) VALUES (?)"), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "22008") << c_.StmtDiag();
  SQLFreeStmt(c_.stmt(), SQL_RESET_PARAMS);
  c_.BindText(1, "15.01.2024");
  // Binding parameter 1 again replaces its earlier binding, so the text is now declared as a
  // timestamp and has to be parsed as one.
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, Text("15.01.2024"), 0,
                   nullptr);
  EXPECT_EQ(c_.Exec("INSERT INTO d (ts) VALUES (?)"), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "22007") << c_.StmtDiag();
  SQLFreeStmt(c_.stmt(), SQL_RESET_PARAMS);
  ASSERT_EQ(c_.Exec("SELECT 'not a date', tod FROM d WHERE id = 1"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  SQLLEN n = 0;
  // The query itself succeeds, and only the conversion on reading fails. The row stays current, so
  // column 2 can still be tried.
  EXPECT_EQ(SQLGetData(c_.stmt(), 1, SQL_C_TYPE_TIMESTAMP, &got_ts, sizeof got_ts, &n), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "22018");
  EXPECT_EQ(SQLGetData(c_.stmt(), 2, SQL_C_TYPE_DATE, &got_day, sizeof got_day, &n), SQL_ERROR);  // a time is no date
  EXPECT_EQ(c_.StmtState(), "22018");
}

TEST_F(AccessTypesTest, DecimalsGoInAndOutExactly) {
  ASSERT_EQ(c_.Exec("CREATE TABLE m (id INTEGER, price MONEY, big DECIMAL(38,10))"), SQL_SUCCESS);
  // 12345.6789 as SQL_C_NUMERIC: 123456789 at scale 4, little-endian.
  SQL_NUMERIC_STRUCT n{};
  n.precision = 19;
  n.scale = 4;
  n.sign = 0;  // negative
  const unsigned long long mantissa = 123456789;
  // Fills the low 8 of the 16 bytes of val; n{} has already zeroed the others, which are part of
  // the number too.
  std::memcpy(n.val, &mantissa, sizeof mantissa);
  // 28 digits before the point and 10 after use all of DECIMAL(38,10). Neither a 64-bit integer
  // nor a double could carry the value exactly.
  const char* big = "1234567890123456789012345678.0123456789";
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 19, 4, &n, 0, nullptr);
  SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 38, 10, Text(big), 0, nullptr);
  ASSERT_EQ(c_.Exec("INSERT INTO m VALUES (1, ?, ?)"), SQL_SUCCESS) << c_.StmtDiag();
  SQLFreeStmt(c_.stmt(), SQL_RESET_PARAMS);
  ASSERT_EQ(c_.Exec("INSERT INTO m VALUES (2, 0.1, 2)"), SQL_SUCCESS) << c_.StmtDiag();

  EXPECT_EQ(TextOf("SELECT price FROM m WHERE id = 1"), "-12345.6789");
  EXPECT_EQ(TextOf("SELECT big FROM m WHERE id = 1"), big);
  EXPECT_EQ(TextOf("SELECT price FROM m WHERE id = 2"), "0.1000");  // at the column's scale
  EXPECT_EQ(TextOf("SELECT big FROM m WHERE id = 2"), "2.0000000000");
  EXPECT_EQ(TextOf("SELECT id FROM m WHERE price < 0"), "1");

  ASSERT_EQ(c_.Exec("SELECT price FROM m WHERE id = 1"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  SQL_NUMERIC_STRUCT back{};
  EXPECT_EQ(SQLGetData(c_.stmt(), 1, SQL_C_NUMERIC, &back, sizeof back, nullptr), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(back.scale, 4);
  EXPECT_EQ(back.sign, 0);
  // Compares all 16 bytes, so the unused high ones have to come back as zero.
  EXPECT_EQ(std::memcmp(back.val, n.val, sizeof n.val), 0);
  SQLCloseCursor(c_.stmt());

  // Text that is no number is refused as a decimal parameter.
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 19, 4, Text("12a"), 0, nullptr);
  EXPECT_EQ(c_.Exec("INSERT INTO m (price) VALUES (?)"), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "22018");
}

TEST_F(AccessTypesTest, BytesComeOutWholeInPiecesAndAsHexText) {
  ASSERT_EQ(c_.Exec("CREATE TABLE b (v VARBINARY(16))"), SQL_SUCCESS);
  // Zero bytes would cut the value short if it were handled as a C string, and bytes above 0x7F
  // would show a sign or character set conversion.
  const unsigned char bytes[] = {0x00, 0xFF, 0x01, 0x80, 0x7F, 0x00, 0x10};
  // Binary data has no terminator, so the length has to be passed through the indicator.
  SQLLEN length = sizeof bytes;
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 16, 0, const_cast<unsigned char*>(bytes),
                   sizeof bytes, &length);
  ASSERT_EQ(c_.Exec("INSERT INTO b VALUES (?)"), SQL_SUCCESS) << c_.StmtDiag();
  SQLFreeStmt(c_.stmt(), SQL_RESET_PARAMS);
  ASSERT_EQ(c_.Exec("SELECT v, v FROM b"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  std::vector<unsigned char> got;
  unsigned char piece[3];
  SQLLEN ind = 0;
  SQLRETURN rc;
  // Each call continues where the last one stopped. The indicator tells what was left before the
  // call, so 7 bytes read 3 at a time give 7, 4 and 1; the min cuts that to the 3, 3 and 1 bytes
  // really in piece. The call after that returns SQL_NO_DATA.
  while ((rc = SQLGetData(c_.stmt(), 1, SQL_C_BINARY, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    got.insert(got.end(), piece, piece + std::min<SQLLEN>(ind, sizeof piece));
  }
  EXPECT_EQ(got, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
  char hex[32] = {};
  // Reads the second copy of v, since column 1 has been used up. Each byte becomes two hex digits,
  // 14 characters in all.
  EXPECT_EQ(SQLGetData(c_.stmt(), 2, SQL_C_CHAR, hex, sizeof hex, &ind), SQL_SUCCESS);
  EXPECT_STREQ(hex, "00FF01807F0010");
}

TEST_F(AccessTypesTest, ValuesSentAtExecutionArriveWhole) {
  ASSERT_EQ(c_.Exec("CREATE TABLE l (t MEMO, b LONGBINARY, n INTEGER)"), SQL_SUCCESS);
  // These buffers carry no data. Their addresses are the tokens SQLParamData hands back to say
  // which parameter it wants next.
  char text_token[1] = {};
  char bytes_token[1] = {};
  SQLBIGINT number = 42;
  // ODBC has two ways to mark a value as sent at execution, and one parameter uses each.
  SQLLEN text_ind = SQL_LEN_DATA_AT_EXEC(0), bytes_ind = SQL_DATA_AT_EXEC;
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0, text_token, 0, &text_ind);
  SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 100000, 0, bytes_token, 0,
                   &bytes_ind);
  // An ordinary bound value between the others' rules: it is taken from number, and SQLParamData
  // does not ask for it.
  SQLBindParameter(c_.stmt(), 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &number, 0, nullptr);
  ASSERT_EQ(SQLPrepare(c_.stmt(), Text("INSERT INTO l VALUES (?, ?, ?)"), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(c_.stmt()), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(c_.stmt(), &token), SQL_NEED_DATA);
  EXPECT_EQ(token, text_token);
  const std::string chunk(1000, 'x');
  // The pieces are appended to one value: 30 times 1000 characters make the 30000 checked at the
  // end. SQL_NTS has each piece measured by its terminator.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(SQLPutData(c_.stmt(), const_cast<char*>(chunk.c_str()), SQL_NTS), SQL_SUCCESS);
  // This call both ends the text value and asks for the next parameter.
  ASSERT_EQ(SQLParamData(c_.stmt(), &token), SQL_NEED_DATA);
  EXPECT_EQ(token, bytes_token);
  unsigned char zeros[5] = {0, 1, 0, 2, 0};
  ASSERT_EQ(SQLPutData(c_.stmt(), zeros, sizeof zeros), SQL_SUCCESS);
  // Sends the first two bytes again, so the whole value is 00 01 00 02 00 followed by 00 01.
  ASSERT_EQ(SQLPutData(c_.stmt(), zeros, 2), SQL_SUCCESS);
  // With no parameter left to ask for, this call runs the INSERT and returns its result.
  ASSERT_EQ(SQLParamData(c_.stmt(), &token), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(TextOf("SELECT length(t) || ':' || hex(b) || ':' || n FROM l"), "30000:00010002000001:42");
}

TEST_F(AccessTypesTest, RowCountIsMinusOneAfterDdlAndSelect) {
  struct Step {
    const char* sql;
    SQLLEN count;
  } steps[] = {
      {"INSERT INTO Bookmark_Table (bmTime, bmName) VALUES (1, 'a')", 1},
      {"CREATE TABLE x (a INTEGER)", -1},
      {"INSERT INTO x VALUES (1)", 1},
      {"CREATE INDEX xi ON x (a)", -1},
      {"UPDATE Bookmark_Table SET bmTime = 2", 1},
      {"DROP TABLE x", -1},
      {"SELECT * FROM Bookmark_Table", -1},
  };
  // The order matters: x has to exist before it is filled, indexed and dropped, and the UPDATE
  // counts 1 because the first step's row is the only one in Bookmark_Table. The DDL steps follow
  // inserts, so a count left over from before would show.
  for (const Step& step : steps) {
    ASSERT_EQ(c_.Exec(step.sql), SQL_SUCCESS) << step.sql << ": " << c_.StmtDiag();
    // 99 is none of the expected counts, so an unwritten output fails.
    SQLLEN count = 99;
    SQLRowCount(c_.stmt(), &count);
    EXPECT_EQ(count, step.count) << step.sql;
    // Needed after the SELECT. For the other steps no cursor is open, and the result is ignored.
    SQLCloseCursor(c_.stmt());
  }
}

TEST_F(AccessTypesTest, YesNoReadsAnyValueButZeroAsYesAndNativeSqlShowsTheTranslation) {
  ASSERT_EQ(c_.Exec("CREATE TABLE f (id INTEGER, v YESNO)"), SQL_SUCCESS);
  ASSERT_EQ(c_.Exec("INSERT INTO f VALUES (1, -1)"), SQL_SUCCESS);  // Access's own True
  ASSERT_EQ(c_.Exec("INSERT INTO f VALUES (2, NULL)"), SQL_SUCCESS);
  ASSERT_EQ(c_.Exec("SELECT v FROM f ORDER BY id"), SQL_SUCCESS);
  // Neither 0 nor 1, so the check after the first fetch proves that bit was written.
  unsigned char bit = 9;
  SQLLEN ind = 0;
  SQLBindCol(c_.stmt(), 1, SQL_C_BIT, &bit, 0, &ind);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  EXPECT_EQ(bit, 1);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  EXPECT_EQ(bit, 0);
  // The stored NULL is read as a plain No, and the indicator must not report it as NULL.
  EXPECT_NE(ind, SQL_NULL_DATA);
  SQLFreeStmt(c_.stmt(), SQL_UNBIND);
  SQLCloseCursor(c_.stmt());

  SQLCHAR native[256] = {};
  SQLINTEGER length = 0;
  // SQLNativeSql only translates and runs nothing, so neither t nor its column a has to exist.
  ASSERT_EQ(SQLNativeSql(c_.dbc(), Text("SELECT a & #1/15/2024# FROM t"), SQL_NTS, native, sizeof native, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(native), "SELECT access_concat(a, '2024-01-15') FROM t");
  EXPECT_EQ(SQLNativeSql(c_.dbc(), Text("SELECT #99/99/2024#"), SQL_NTS, native, sizeof native, &length), SQL_ERROR);
  // The call works on the connection, so its error is read there; the SQLSTATE is the first five
  // characters of the text.
  EXPECT_EQ(c_.DbcDiag().substr(0, 5), "22007");
}

}  // namespace

namespace {

// A parameter's value is taken when the statement executes: a cursor that
// goes on fetching does not see what the application writes into the
// buffer afterwards (SQLite evaluates the condition again at every row).
TEST_F(AccessTypesTest, ParameterValuesAreTakenAtExecution) {
  // All five rows match the name bound below, so each row missing from the count is one the cursor
  // lost.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(c_.Exec("INSERT INTO Bookmark_Table (bmTime, bmName) VALUES (" + std::to_string(i) + ", 'match')"),
              SQL_SUCCESS);
  }
  char name[16] = "match";
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, name, 0, nullptr);
  // No ORDER BY: the rows are found one fetch at a time, not sorted at the first.
  ASSERT_EQ(c_.Exec("SELECT bmTime FROM Bookmark_Table WHERE bmName = ?"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c_.stmt()), SQL_SUCCESS);
  // Changes the bound buffer while the cursor is open. If the driver read it again, the four
  // remaining rows would no longer match and the count would stay at 1.
  std::strcpy(name, "none");
  // Starts at 1 for the row fetched before the buffer was changed.
  int rows = 1;
  while (SQLFetch(c_.stmt()) == SQL_SUCCESS) ++rows;
  EXPECT_EQ(rows, 5);
}

}  // namespace
