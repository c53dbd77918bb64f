// Parameter arrays through the driver manager: SQL_ATTR_PARAMSET_SIZE with
// column-wise and row-wise binding (and a bind offset), the processed count
// and the status of every row, and what a refused row and a rolled-back
// transaction cost, also where a long array of the log's INSERT runs its
// rows in groups.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db_utils/odbc_driver.h"
#include "driver_setting.h"
#include "odbc_client.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using db_test::AccessConnectionString;
using db_test::OdbcClient;

constexpr const char* kInsert = "INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)";
constexpr SQLULEN kRows = 6;
// Long enough for the rows to run in groups (64 rows each), with rows left
// over after the last group.
constexpr size_t kLongRows = 1000;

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

  // A long array of notes "n0", "n1", ..., with some of them replaced.
  static std::vector<std::string> LongNotes(const std::vector<std::pair<size_t, std::string>>& replaced = {}) {
    std::vector<std::string> notes;
    for (size_t i = 0; i < kLongRows; ++i) notes.push_back("n" + std::to_string(i));
    for (const auto& [row, note] : replaced) notes[row] = note;
    return notes;
  }
  static std::vector<const char*> Pointers(const std::vector<std::string>& notes) {
    std::vector<const char*> pointers;
    for (const std::string& n : notes) pointers.push_back(n.c_str());
    return pointers;
  }
  // Notes() as written by InsertColumnWise: stamp 1000 + row, the note.
  static std::vector<std::string> Written(const std::vector<std::string>& notes, const std::vector<size_t>& left_out) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < notes.size(); ++i) {
      if (std::find(left_out.begin(), left_out.end(), i) == left_out.end()) {
        rows.push_back(std::to_string(1000 + i) + ":" + notes[i]);
      }
    }
    return rows;
  }
  // The rows of diagnostic records 1, 2, ... (SQL_DIAG_ROW_NUMBER).
  std::vector<SQLLEN> DiagRows() {
    std::vector<SQLLEN> rows;
    SQLLEN row = 0;
    for (SQLSMALLINT r = 1; SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, c_.stmt(), r, SQL_DIAG_ROW_NUMBER, &row, 0,
                                                          nullptr));
         ++r) {
      rows.push_back(row);
    }
    return rows;
  }

  // Column-wise arrays of stamps and notes (a note of nullptr is NULL).
  SQLRETURN InsertColumnWise(const std::vector<const char*>& notes) {
    BindColumnWise(notes);
    return c_.Exec(kInsert);
  }
  void BindColumnWise(const std::vector<const char*>& notes) {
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
  SQLUSMALLINT status_[kLongRows] = {};
  std::vector<int64_t> times_;
  std::string text_;
  std::vector<SQLLEN> lengths_;
};

TEST_F(ParameterArrayTest, ColumnWiseArrayWritesEveryRowInOrder) {
  ASSERT_EQ(InsertColumnWise({"one", "two", nullptr, "", "five é", "six"}), SQL_SUCCESS) << c_.StmtDiag();
  EXPECT_EQ(processed_, kRows);
  for (size_t i = 0; i < kRows; ++i) EXPECT_EQ(status_[i], SQL_PARAM_SUCCESS);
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
// written. The same at a row within a group of a long array.
TEST_F(ParameterArrayTest, ARollbackByTheEngineStopsTheArray) {
  for (const auto& [rows, at] : {std::pair<size_t, size_t>{kRows, 2}, {kLongRows, 100}}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<std::string> notes = LongNotes({{at, "refuse all"}});
    notes.resize(rows);
    for (bool manual : {true, false}) {
      SCOPED_TRACE(manual ? "manual commit" : "autocommit");
      SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0);
      EXPECT_EQ(InsertColumnWise(Pointers(notes)), SQL_ERROR);
      EXPECT_EQ(processed_, at + 1);
      EXPECT_EQ(DiagRows(), (std::vector<SQLLEN>{static_cast<SQLLEN>(at + 1)}));
      EXPECT_NE(c_.StmtDiag().find("all refused"), std::string::npos) << c_.StmtDiag();
      const SQLUSMALLINT before = manual ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
      for (size_t i = 0; i < rows; ++i) {
        EXPECT_EQ(status_[i], i < at ? before : i == at ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED) << "row " << i;
      }
      SQLUINTEGER open = SQL_TRUE;
      SQLGetConnectAttr(c_.dbc(), SQL_ATTR_DBU_TRANSACTION_OPEN, &open, SQL_IS_UINTEGER, nullptr);
      EXPECT_EQ(open, SQLUINTEGER{SQL_FALSE});
      SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_ROLLBACK);
      EXPECT_TRUE(Notes().empty());
    }
    // A later array on the same handle is unaffected.
    std::vector<std::string> later = LongNotes();
    later.resize(rows);
    EXPECT_EQ(InsertColumnWise(Pointers(later)), SQL_SUCCESS) << c_.StmtDiag();
    EXPECT_EQ(Notes(), Written(later, {}));
    const SQLRETURN emptied = c_.Exec("DELETE FROM Log_Table");
    ASSERT_TRUE(emptied == SQL_SUCCESS || emptied == SQL_NO_DATA);
  }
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

// A long array runs its rows in groups and the rest one by one: every row is
// written once, in order, NULLs and other characters included, and ignored
// rows are left out. The same again on the handle, and on a new handle, whose
// groups come from the connection.
TEST_F(ParameterArrayTest, ALongArrayWritesEveryRowOnceInOrder) {
  std::vector<std::string> notes = LongNotes({{3, "é ü 中"}, {64, ""}, {999, "last"}});
  std::vector<const char*> pointers = Pointers(notes);
  pointers[70] = pointers[998] = nullptr;
  std::vector<SQLUSMALLINT> operation(kLongRows, SQL_PARAM_PROCEED);
  operation[100] = operation[990] = SQL_PARAM_IGNORE;
  SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_OPERATION_PTR, operation.data(), 0);
  std::vector<std::string> expected = Written(notes, {100, 990});
  for (std::string& row : expected) {
    if (row == "1070:n70" || row == "1998:n998") row = row.substr(0, 5) + "NULL";
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "first" : round == 1 ? "again" : "new handle");
    if (round == 2) {
      ASSERT_TRUE(c_.NewStatement());
      SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0);
      SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_STATUS_PTR, status_, 0);
      SQLSetStmtAttr(c_.stmt(), SQL_ATTR_PARAM_OPERATION_PTR, operation.data(), 0);
    }
    const SQLRETURN emptied = c_.Exec("DELETE FROM Log_Table");
    ASSERT_TRUE(emptied == SQL_SUCCESS || emptied == SQL_NO_DATA);
    ASSERT_EQ(InsertColumnWise(pointers), SQL_SUCCESS) << c_.StmtDiag();
    EXPECT_EQ(processed_, kLongRows);
    for (size_t i = 0; i < kLongRows; ++i) {
      EXPECT_EQ(status_[i], operation[i] == SQL_PARAM_IGNORE ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS) << "row " << i;
    }
    SQLLEN count = 0;
    SQLRowCount(c_.stmt(), &count);
    EXPECT_EQ(count, static_cast<SQLLEN>(kLongRows - 2));
    EXPECT_EQ(Notes(), expected);
  }
}

// Refused rows within groups and after them cost only themselves, in
// autocommit mode and in a manual transaction, as row by row: rows the
// database refuses, and a value that cannot be bound (a stamp sent as text
// for a DECIMAL parameter that is no number).
TEST_F(ParameterArrayTest, RefusedRowsOfALongArrayCostOnlyThemselves) {
  const std::vector<std::string> notes =
      LongNotes({{5, "refuse row"}, {64, "refuse row"}, {128, "refuse row"}, {990, "refuse row"}});
  constexpr size_t kNotANumber = 127;
  std::vector<std::array<char, 24>> stamps(kLongRows);
  std::vector<SQLLEN> stamp_lengths(kLongRows, SQL_NTS);
  for (size_t i = 0; i < kLongRows; ++i) {
    std::snprintf(stamps[i].data(), stamps[i].size(), "%zu", 1000 + i);
  }
  std::snprintf(stamps[kNotANumber].data(), stamps[kNotANumber].size(), "no number");
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual commit" : "autocommit");
    const SQLRETURN emptied = c_.Exec("DELETE FROM Log_Table");
    ASSERT_TRUE(emptied == SQL_SUCCESS || emptied == SQL_NO_DATA);
    SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0);
    BindColumnWise(Pointers(notes));
    SQLBindParameter(c_.stmt(), 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 20, 0, stamps.data(), 24,
                     stamp_lengths.data());
    EXPECT_EQ(c_.Exec(kInsert), SQL_ERROR);
    EXPECT_EQ(DiagRows(), (std::vector<SQLLEN>{6, 65, 128, 129, 991}));
    EXPECT_EQ(processed_, kLongRows);
    for (size_t i = 0; i < kLongRows; ++i) {
      const bool refused = notes[i] == "refuse row" || i == kNotANumber;
      EXPECT_EQ(status_[i], refused ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS) << "row " << i;
    }
    if (manual) {
      ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc(), SQL_COMMIT), SQL_SUCCESS);
    }
    EXPECT_EQ(Notes(), Written(notes, {5, 64, kNotANumber, 128, 990}));
    SQLSetConnectAttr(c_.dbc(), SQL_ATTR_AUTOCOMMIT, Value(SQL_AUTOCOMMIT_ON), 0);
  }
}

// RAISE(FAIL) ends a statement but keeps what it did before: a group's rows
// before the failing one would be in, and then written again one by one.
// Each row is in once, and the failing one is not.
TEST_F(ParameterArrayTest, AFailureThatKeepsTheRowsBeforeItWritesNoRowTwice) {
  ASSERT_EQ(c_.Exec("CREATE TRIGGER fail BEFORE INSERT ON Log_Table WHEN NEW.logNote = 'fail row' "
                    "BEGIN SELECT RAISE(FAIL, 'row failed'); END"),
            SQL_SUCCESS)
      << c_.StmtDiag();
  const std::vector<std::string> notes = LongNotes({{10, "fail row"}, {700, "fail row"}});
  EXPECT_EQ(InsertColumnWise(Pointers(notes)), SQL_ERROR);
  EXPECT_EQ(DiagRows(), (std::vector<SQLLEN>{11, 701}));
  EXPECT_EQ(status_[10], SQL_PARAM_ERROR);
  EXPECT_EQ(status_[11], SQL_PARAM_SUCCESS);
  EXPECT_EQ(Notes(), Written(notes, {10, 700}));
}

// Another connection holds the file's write lock past the busy timeout
// (shortened for the test): the array stops at its first row, which waited
// for the lock in vain (no refused value), and writes nothing; once the lock
// is free the same array writes every row.
class ParameterArrayBusyTest : public ParameterArrayTest {
 protected:
  // Before the fixture connects: the driver reads its settings once.
  db_test::ScopedDriverSetting busy_timeout_{"BusyTimeout", "50"};
};

TEST_F(ParameterArrayBusyTest, AnArrayThatCannotHaveTheWriteLockStopsAtItsFirstRow) {
  const std::string file = AccessConnectionString((dir_.path() / "log.mdb").string());
  for (size_t rows : {kRows, kLongRows}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    std::vector<std::string> notes = LongNotes();
    notes.resize(rows);
    OdbcClient holder;
    ASSERT_EQ(holder.Connect(file), SQL_SUCCESS);
    SQLSetConnectAttr(holder.dbc(), SQL_ATTR_AUTOCOMMIT, Value(SQL_AUTOCOMMIT_OFF), 0);
    ASSERT_EQ(holder.Exec("DELETE FROM Log_Table"), SQL_NO_DATA) << holder.StmtDiag();  // takes the write lock
    EXPECT_EQ(InsertColumnWise(Pointers(notes)), SQL_ERROR);
    EXPECT_EQ(DiagRows(), (std::vector<SQLLEN>{1}));
    EXPECT_EQ(processed_, 1u);
    EXPECT_EQ(status_[0], SQL_PARAM_ERROR);
    for (size_t i = 1; i < rows; ++i) EXPECT_EQ(status_[i], SQL_PARAM_UNUSED) << "row " << i;
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, holder.dbc(), SQL_COMMIT), SQL_SUCCESS);
    EXPECT_TRUE(Notes().empty());
    ASSERT_EQ(InsertColumnWise(Pointers(notes)), SQL_SUCCESS) << c_.StmtDiag();
    EXPECT_EQ(Notes(), Written(notes, {}));
    ASSERT_EQ(c_.Exec("DELETE FROM Log_Table"), SQL_SUCCESS);
  }
}

}  // namespace
