// Parameter arrays through the driver manager: SQL_ATTR_PARAMSET_SIZE with
// column-wise and row-wise binding (and a bind offset), the processed count
// and the status of every row, and what a refused row and a rolled-back
// transaction cost.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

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

constexpr const char* kInsert = "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)";
constexpr SQLULEN kRows = 6;

SQLPOINTER Value(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class ParameterArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(db_test::DefaultDir() / "Log" / "log.mdb", dir_.path() / "log.mdb");
    ASSERT_EQ(c_.Connect(AccessConnectionString((dir_.path() / "log.mdb").string())), SQL_SUCCESS) << c_.DbcDiag();
    // Notes beginning "refuse" are refused by the database: "refuse row"
    // costs its statement, "refuse all" rolls the whole transaction back.
    ASSERT_EQ(c_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON Log_Table WHEN NEW.logNote LIKE 'refuse%' "
                      "BEGIN SELECT CASE WHEN NEW.logNote = 'refuse all' THEN RAISE(ROLLBACK, 'all refused') "
                      "ELSE RAISE(ABORT, 'row refused') END; END"),
              SQL_SUCCESS)
        << c_.StmtDiag();
    SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0);
    SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_STATUS_PTR, status_, 0);
  }

  // Column-wise arrays of stamps and notes (a note of nullptr is NULL).
  SQLRETURN InsertColumnWise(const std::vector<const char*>& notes) {
    times_.resize(notes.size());
    text_.assign(notes.size() * sizeof(Note{}.text), '\0');
    lengths_.resize(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
      times_[i] = 1000 + static_cast<int64_t>(i);
      if (notes[i] == nullptr) {
        lengths_[i] = SQL_NULL_DATA;
      } else {
        std::strcpy(&text_[i * sizeof(Note{}.text)], notes[i]);
        lengths_[i] = static_cast<SQLLEN>(std::strlen(notes[i]));
      }
    }
    SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_BIND_TYPE, Value(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMSET_SIZE, Value(notes.size()), 0);
    SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, times_.data(), 0, nullptr);
    SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof(Note{}.text) - 1, 0,
                     text_.data(), sizeof(Note{}.text), lengths_.data());
    return c_.Exec(kInsert);
  }

  std::vector<std::string> Notes() {
    OdbcClient reader;
    EXPECT_EQ(reader.Connect(AccessConnectionString((dir_.path() / "log.mdb").string())), SQL_SUCCESS);
    EXPECT_EQ(reader.Exec("SELECT logTime, logNote FROM Log_Table ORDER BY logNo"), SQL_SUCCESS);
    std::vector<std::string> notes;
    SQLBIGINT time = 0;
    char note[64];
    SQLLEN ind = 0;
    while (SQLFetch(reader.stmt()) == SQL_SUCCESS) {
      SQLGetData(reader.stmt(), 1, SQL_C_SBIGINT, &time, 0, nullptr);
      SQLGetData(reader.stmt(), 2, SQL_C_CHAR, note, sizeof note, &ind);
      notes.push_back(std::to_string(time) + ":" + (ind == SQL_NULL_DATA ? "NULL" : note));
    }
    return notes;
  }

  struct Note {
    char text[32];
  };

  db_test::TempDir dir_;
  OdbcClient c_;
  SQLULEN processed_ = 99;
  SQLUSMALLINT status_[kRows] = {};
  std::vector<int64_t> times_;
  std::string text_;
  std::vector<SQLLEN> lengths_;
};

TEST_F(ParameterArrayTest, ColumnWiseArrayWritesEveryRowInOrder) {
  ASSERT_EQ(InsertColumnWise({"one", "two", nullptr, "", "five é", "six"}), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(processed_, kRows);
  for (SQLUSMALLINT s : status_) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
  SQLLEN count = 0;
  SQLRowCount(c_.stmt(), &count);
  EXPECT_EQ(count, static_cast<SQLLEN>(kRows));
  EXPECT_EQ(Notes(), (std::vector<std::string>{"1000:one", "1001:two", "1002:NULL", "1003:", "1004:five é", "1005:six"}));
}

TEST_F(ParameterArrayTest, RowWiseArrayWithABindOffsetWritesEveryRow) {
  struct Row {
    SQLBIGINT time;
    SQLLEN time_ind;
    char note[16];
    SQLLEN note_ind;
  };
  // The rows sit after a header the bind offset skips.
  struct Buffer {
    char header[24];
    Row rows[3];
  } buffer{};
  const char* notes[] = {"a", "bb", "ccc"};
  for (int i = 0; i < 3; ++i) {
    buffer.rows[i].time = 7 + i;
    buffer.rows[i].time_ind = 0;
    std::strcpy(buffer.rows[i].note, notes[i]);
    buffer.rows[i].note_ind = SQL_NTS;
  }
  SQLULEN offset = offsetof(Buffer, rows);
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_BIND_TYPE, Value(sizeof(Row)), 0);
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0);
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMSET_SIZE, Value(3), 0);
  // The bound addresses are those of a row at the buffer's start; the
  // offset moves them onto the first row.
  auto* base = reinterpret_cast<char*>(&buffer);
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, base + offsetof(Row, time), 0,
                   reinterpret_cast<SQLLEN*>(base + offsetof(Row, time_ind)));
  SQLBindParameter(c_.stmt(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, base + offsetof(Row, note),
                   sizeof(Row::note), reinterpret_cast<SQLLEN*>(base + offsetof(Row, note_ind)));
  ASSERT_EQ(c_.Exec(kInsert), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(processed_, 3u);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"7:a", "8:bb", "9:ccc"}));
}

// A refused row is SQL_PARAM_ERROR, with a diagnostic naming it; the rows
// around it are written, in autocommit mode and in a manual transaction.
// The execution answers SQL_ERROR (so that no client takes it for a full
// success); the statuses say which rows are in.
TEST_F(ParameterArrayTest, ARefusedRowCostsOnlyItsRow) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual commit" : "autocommit");
    const SQLRETURN emptied = c_.Exec("DELETE FROM Log_Table");
    ASSERT_TRUE(emptied == SQL_SUCCESS || emptied == SQL_NO_DATA);
    SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0);
    EXPECT_EQ(InsertColumnWise({"a", "b", "refuse row", "d", "refuse row", "f"}), SQL_ERROR);
    EXPECT_EQ(c_.StmtState(), "23000") << c_.StmtDiag();
    SQLLEN row = 0;
    SQLGetDiagField(SQL_HANDLE_STMT, c_.stmt(), 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    EXPECT_EQ(row, 3);
    SQLGetDiagField(SQL_HANDLE_STMT, c_.stmt(), 2, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    EXPECT_EQ(row, 5);
    EXPECT_EQ(processed_, kRows);
    const SQLUSMALLINT expected[] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                     SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,   SQL_PARAM_SUCCESS};
    for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], expected[i]) << "row " << i;
    if (manual) {
      ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS);
    }
    EXPECT_EQ(Notes(), (std::vector<std::string>{"1000:a", "1001:b", "1003:d", "1005:f"}));
    SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(SQL_AUTOCOMMIT_ON), 0);
  }
}

// When the engine rolls the transaction back, the array stops there: the
// rows after it are not executed (SQL_PARAM_UNUSED). In a manual
// transaction the client learns that the transaction is gone; in autocommit
// mode the array was the driver's transaction, and none of its rows is
// written.
TEST_F(ParameterArrayTest, ARollbackByTheEngineStopsTheArray) {
  const std::vector<const char*> notes = {"a", "b", "refuse all", "d", "e", "f"};
  // Manual commit.
  SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(SQL_AUTOCOMMIT_OFF), 0);
  EXPECT_EQ(InsertColumnWise(notes), SQL_ERROR);
  EXPECT_EQ(processed_, 3u);
  const SQLUSMALLINT manual[] = {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                 SQL_PARAM_UNUSED,  SQL_PARAM_UNUSED,  SQL_PARAM_UNUSED};
  for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], manual[i]) << "row " << i;
  SQLUINTEGER open = SQL_TRUE;
  SQLGetConnectAttr(c_.dbc(), SQL_ATTR_DBU_TRANSACTION_OPEN, &open, SQL_IS_UINTEGER, nullptr);
  EXPECT_EQ(open, SQLUINTEGER{SQL_FALSE});
  SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_ROLLBACK);
  EXPECT_TRUE(Notes().empty());
  // Autocommit.
  SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(SQL_AUTOCOMMIT_ON), 0);
  EXPECT_EQ(InsertColumnWise(notes), SQL_ERROR);
  const SQLUSMALLINT automatic[] = {SQL_PARAM_ERROR, SQL_PARAM_ERROR, SQL_PARAM_ERROR,
                                    SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED};
  for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], automatic[i]) << "row " << i;
  EXPECT_TRUE(Notes().empty());
  // A later array on the same handle is unaffected.
  EXPECT_EQ(InsertColumnWise({"g", "h"}), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(Notes(), (std::vector<std::string>{"1000:g", "1001:h"}));
}

TEST_F(ParameterArrayTest, IgnoredRowsAreNotWritten) {
  SQLUSMALLINT operation[kRows] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED,
                                   SQL_PARAM_IGNORE,  SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_OPERATION_PTR, operation, 0);
  ASSERT_EQ(InsertColumnWise({"a", "b", "c", "d", "e", "f"}), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(status_[1], SQL_PARAM_UNUSED);
  EXPECT_EQ(status_[2], SQL_PARAM_SUCCESS);
  EXPECT_EQ(Notes(), (std::vector<std::string>{"1000:a", "1002:c", "1004:e", "1005:f"}));
}

TEST_F(ParameterArrayTest, RefusesWhatItCannotDoWithAnArray) {
  EXPECT_EQ(SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMSET_SIZE, Value(0), 0), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "HY024");
  SQLULEN size = 0;
  SQLGetStmtAttr(c_.stmt(), SQL_ATTR_PARAMSET_SIZE, &size, 0, nullptr);
  EXPECT_EQ(size, 1u);
  // An array for a statement that returns rows.
  SQLBIGINT values[2] = {1, 2};
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMSET_SIZE, Value(2), 0);
  SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, values, 0, nullptr);
  EXPECT_EQ(c_.Exec("SELECT logNo FROM Log_Table WHERE logNo = ?"), SQL_ERROR);
  EXPECT_EQ(c_.StmtState(), "HYC00");
}

}  // namespace
