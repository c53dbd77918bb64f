"""pyodbc, a client nobody here wrote, drives the built driver through the
build tree's registration: the record tables as the library uses them, then
tables of cases over the Access column types (through execute and through
fast_executemany), the Access dialect (operators, date literals, functions),
the refusals, row counts and parameter arrays. Every failing case is
printed; the exit status is 1 if any failed. Exits 77 (skipped) when pyodbc
is not available or the driver is built with sanitizers."""
import datetime
import decimal
import os
import shutil
import sys
import tempfile

if os.environ.get("DB_UTILS_SANITIZED"):
    print("driver built with sanitizers")
    sys.exit(77)
try:
    import pyodbc
except ImportError:
    print("pyodbc not installed")
    sys.exit(77)

D = decimal.Decimal
failures = []


def check(label, actual, expected):
    if actual != expected or type(actual) is not type(expected):
        failures.append("%s: got %r, expected %r" % (label, actual, expected))


def sqlstate(error):
    return error.args[0] if error.args else ""


def connect(path):
    return pyodbc.connect("DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=%s;" % path)


def record_tables(work):
    """The library's table and statement shapes, unchanged."""
    path = os.path.join(work, "user.mdb")
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "user.mdb"), path)
    cnxn = connect(path)
    cur = cnxn.cursor()
    cur.execute(
        "INSERT INTO User_Table (usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL) "
        "VALUES (?, ?, ?, 1, ?, ?, ?)",
        "Zoë O'Neil", "zoe; --", "-1", "0", "4294967295", "0")
    check("rowcount of an insert", cur.rowcount, 1)
    cnxn.commit()
    rows = cur.execute("SELECT usNo, usName, usUser, usKey, usPwrScrH FROM User_Table WHERE usUser = ?",
                       "ZOE; --").fetchall()
    check("rows found", len(rows), 1)
    check("record row", tuple(rows[0]), (1, "Zoë O'Neil", "zoe; --", -1, 4294967295))
    check("record column names", [d[0] for d in cur.description], ["usNo", "usName", "usUser", "usKey", "usPwrScrH"])
    check("record column types", [d[1] for d in cur.description], [int, str, str, int, int])
    check("DELETE * rowcount", cur.execute("DELETE * FROM User_Table WHERE usNo = 9").rowcount, 0)
    check("tables", "User_Table" in [t.table_name for t in cur.tables()], True)
    # The catalog reports each column as the description does.
    columns = [(c.column_name, c.data_type, c.type_name) for c in cur.columns(table="User_Table")]
    check("SQLColumns of User_Table", columns,
          [("usNo", pyodbc.SQL_BIGINT, "INTEGER"), ("usName", pyodbc.SQL_VARCHAR, "TEXT"),
           ("usUser", pyodbc.SQL_VARCHAR, "TEXT"), ("usKey", pyodbc.SQL_BIGINT, "INTEGER"),
           ("usLevel", pyodbc.SQL_BIGINT, "INTEGER"), ("usPwrFun", pyodbc.SQL_BIGINT, "INTEGER"),
           ("usPwrScrH", pyodbc.SQL_BIGINT, "INTEGER"), ("usPwrScrL", pyodbc.SQL_BIGINT, "INTEGER")])
    # Access concatenation on the record table.
    check("+ joins text", cur.execute("SELECT usName + ' (' + usUser + ')' FROM User_Table").fetchval(),
          "Zoë O'Neil (zoe; --)")
    check("& joins text", cur.execute("SELECT usName & ' ' & usLevel FROM User_Table").fetchval(), "Zoë O'Neil 1")
    cnxn.close()


# Column type, a value put in, what comes back, its Python type in the
# description, its SQL type in the catalog, (precision, scale) where it has them.
TYPES = [
    ("DATETIME", datetime.datetime(2024, 1, 15, 3, 4, 5, 123456), None, datetime.datetime,
     pyodbc.SQL_TYPE_TIMESTAMP, None),
    ("DATE", datetime.date(2024, 1, 15), None, datetime.date, pyodbc.SQL_TYPE_DATE, None),
    ("TIME", datetime.time(3, 4, 5), None, datetime.time, pyodbc.SQL_TYPE_TIME, None),
    ("BIT", True, None, bool, pyodbc.SQL_BIT, None),
    ("YESNO", False, None, bool, pyodbc.SQL_BIT, None),
    ("NUMERIC(10,2)", D("12345.67"), None, D, pyodbc.SQL_NUMERIC, (10, 2)),
    ("NUMERIC(10,2)", D("-0.5"), D("-0.50"), D, pyodbc.SQL_NUMERIC, (10, 2)),
    ("DECIMAL(28,6)", D("1234567890123456789012.123456"), None, D, pyodbc.SQL_DECIMAL, (28, 6)),
    ("MONEY", D("922337203685477.5807"), None, D, pyodbc.SQL_NUMERIC, (19, 4)),
    ("CURRENCY", D("-0.0001"), None, D, pyodbc.SQL_NUMERIC, (19, 4)),
    ("VARBINARY(10)", b"\x00\xff\x01", None, bytearray, pyodbc.SQL_VARBINARY, None),
    ("BINARY(4)", b"\x01\x02\x03\x04", None, bytearray, pyodbc.SQL_BINARY, None),
    ("LONGBINARY", bytes(range(256)) * 40, None, bytearray, pyodbc.SQL_LONGVARBINARY, None),
    ("IMAGE", b"\xff\x00", None, bytearray, pyodbc.SQL_LONGVARBINARY, None),
    ("OLEOBJECT", b"\x00", None, bytearray, pyodbc.SQL_LONGVARBINARY, None),
    ("MEMO", "0012", None, str, pyodbc.SQL_LONGVARCHAR, None),
    ("MEMO", "é" * 5000, None, str, pyodbc.SQL_LONGVARCHAR, None),
    ("TEXT(50)", "Zoë €1 \U0001D11E", None, str, pyodbc.SQL_VARCHAR, None),
    ("INTEGER", 2 ** 63 - 1, None, int, pyodbc.SQL_BIGINT, None),
    ("DOUBLE", 1.5, None, float, pyodbc.SQL_DOUBLE, None),
]


def column_types(work):
    """Each type round-trips through execute and through fast_executemany,
    and is described as the catalog describes it."""
    path = os.path.join(work, "mark.mdb")
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "mark.mdb"), path)
    cnxn = connect(path)
    cur = cnxn.cursor()
    names = ["c%d" % i for i in range(len(TYPES))]
    ddl = ", ".join("%s %s" % (n, t[0]) for n, t in zip(names, TYPES))
    values = [t[1] for t in TYPES]
    marks = ", ".join("?" * len(TYPES))
    for table, fast in (("plain", False), ("fast", True)):
        cur.execute("CREATE TABLE %s (id INTEGER, %s)" % (table, ddl))
        check("rowcount after CREATE TABLE", cur.rowcount, -1)
        cur.fast_executemany = fast
        cur.executemany("INSERT INTO %s (id, %s) VALUES (?, %s)" % (table, ", ".join(names), marks),
                        [[1] + values, [2] + [None] * len(TYPES)])
        cnxn.commit()
        row, nulls = cur.execute("SELECT %s FROM %s ORDER BY id" % (", ".join(names), table)).fetchall()
        for i, (decl, put, back, pytype, sqltype, digits) in enumerate(TYPES):
            label = "%s %s %r" % (table, decl, put if len(repr(put)) < 40 else repr(put)[:40])
            expected = put if back is None else back
            got = row[i]
            if pytype is bytearray:
                got = bytes(got) if got is not None else None
            check(label, got, expected)
            description = cur.description[i]
            check(label + " described as", description[1], pytype)
            if digits:
                check(label + " precision and scale", (description[4], description[5]), digits)
            # Yes/No is never NULL: No when none is given.
            check(label + " from NULL", nulls[i], False if sqltype == pyodbc.SQL_BIT else None)
        catalog = {c.column_name: (c.data_type, c.column_size, c.decimal_digits) for c in cur.columns(table=table)}
        for i, (decl, _, _, _, sqltype, digits) in enumerate(TYPES):
            check("%s catalog type of %s" % (table, decl), catalog[names[i]][0], sqltype)
            if digits:
                check("%s catalog digits of %s" % (table, decl), catalog[names[i]][1:], digits)
    # Bytes come back whole also in pieces of a small buffer.
    cur.execute("CREATE TABLE blobs (b LONGBINARY)")
    big = os.urandom(100000)
    cur.execute("INSERT INTO blobs VALUES (?)", big)
    check("100 KB of bytes", bytes(cur.execute("SELECT b FROM blobs").fetchval()), big)
    # Yes/No columns put NULL in as No, also through UPDATE.
    cur.execute("CREATE TABLE flags (id INTEGER, f YESNO)")
    cur.execute("INSERT INTO flags (id) VALUES (1)")
    cur.execute("UPDATE flags SET f = NULL")
    check("YESNO updated to NULL", cur.execute("SELECT f FROM flags").fetchval(), False)
    # Decimal columns compare and sort by value.
    cur.execute("CREATE TABLE prices (p MONEY)")
    cur.executemany("INSERT INTO prices VALUES (?)", [(D("9.5"),), (D("100"),), (D("-2"),), (D("10.25"),)])
    check("decimals in order", [r[0] for r in cur.execute("SELECT p FROM prices ORDER BY p").fetchall()],
          [D("-2.0000"), D("9.5000"), D("10.2500"), D("100.0000")])
    check("decimals compared as numbers", cur.execute("SELECT count(*) FROM prices WHERE p > 10").fetchval(), 2)
    check("decimal equal to its value", cur.execute("SELECT count(*) FROM prices WHERE p = ?", D("9.50")).fetchval(), 1)
    # Text compares without regard to case, as in Access.
    cur.execute("CREATE TABLE people (name TEXT(20))")
    cur.execute("INSERT INTO people VALUES ('Bob')")
    check("text equality ignores case", cur.execute("SELECT count(*) FROM people WHERE name = 'BOB'").fetchval(), 1)
    # An AutoNumber column numbers the rows.
    cur.execute("CREATE TABLE numbered (id COUNTER PRIMARY KEY, t TEXT)")
    cur.executemany("INSERT INTO numbered (t) VALUES (?)", [("a",), ("b",)])
    check("COUNTER", [r[0] for r in cur.execute("SELECT id FROM numbered ORDER BY id").fetchall()], [1, 2])
    cnxn.commit()
    cnxn.close()


# A query and its one value.
DIALECT = [
    ("SELECT 'a' + 'b'", "ab"),
    ("SELECT 1 + 2", 3),
    ("SELECT '1' + 2", 3),
    ("SELECT NULL + 'a'", None),
    ("SELECT 'a' & NULL", "a"),
    ("SELECT 'x' & 1 + 2", "x3"),
    ("SELECT 7 / 2", 3.5),
    ("SELECT 7 \\ 2", 3),
    ("SELECT 7 Mod 3", 1),
    ("SELECT -7 Mod 3", -1),
    ("SELECT 2 ^ 10", 1024.0),
    ("SELECT -2 ^ 2", -4.0),
    ("SELECT 2 + 3 * 4", 14),
    ("SELECT 10 - 2 - 3", 5),
    ("SELECT Round(2.5)", 2.0),
    ("SELECT Round(3.5)", 4.0),
    ("SELECT Round(-2.5)", -2.0),
    ("SELECT Round(2.675, 2)", 2.68),
    ("SELECT InStr('ABC', 'b')", 2),
    ("SELECT InStr(3, 'abcabc', 'B')", 5),
    ("SELECT Log(1)", 0.0),
    ("SELECT Hex(255)", "FF"),
    ("SELECT Hex(-1)", "FFFFFFFF"),
    ("SELECT Len('Zoë')", 3),
    ("SELECT Mid('abcdef', 2, 3)", "bcd"),
    ("SELECT UCase('abc') & LCase('DEF')", "ABCdef"),
    ("SELECT Nz(NULL, 5)", 5),
    ("SELECT #2024-01-15 03:04:05#", "2024-01-15 03:04:05"),
    ("SELECT #1/15/2024 3:04 PM#", "2024-01-15 15:04:00"),
    ("SELECT {ts '2024-01-15 03:04:05.5'}", "2024-01-15 03:04:05.5"),
    ("SELECT date('2024-01-15', '+1 day')", "2024-01-16"),
    ("SELECT CASE WHEN 1 + 1 = 2 THEN 'yes' ELSE 'no' END & '!'", "yes!"),
]

# A query and the SQLSTATE that refuses it.
REFUSED = [
    ("SELECT 'a' * 2", "22018"),
    ("SELECT 'a' - 1", "22018"),
    ("SELECT #2024-01-15# + 1", "22018"),
    ("SELECT 1 / 0", "22012"),
    ("SELECT 5 Mod 0", "22012"),
    ("SELECT #2024-02-30#", "22007"),
    ("SELECT 1 &", "42000"),
    ("SELECT {fn UCASE('a')}", "HYC00"),
    ("SELECT Format(1, '0.00')", "HYC00"),
]


def dialect(work):
    path = os.path.join(work, "log.mdb")
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "Log", "log.mdb"), path)
    cnxn = connect(path)
    cur = cnxn.cursor()
    for sql, expected in DIALECT:
        try:
            check(sql, cur.execute(sql).fetchval(), expected)
        except pyodbc.Error as e:
            failures.append("%s: refused: %s" % (sql, e))
    for sql, state in REFUSED:
        try:
            got = cur.execute(sql).fetchval()
            failures.append("%s: answered %r instead of refusing" % (sql, got))
        except pyodbc.Error as e:
            check(sql + " refused with", sqlstate(e), state)
    # Now(), Date() and Time() are local time.
    before = datetime.datetime.now().replace(microsecond=0)
    now, today, time_of_day = cur.execute("SELECT Now(), Date(), Time()").fetchone()
    after = datetime.datetime.now()
    stamp = datetime.datetime.fromisoformat(now)
    check("Now() is local time", before <= stamp <= after, True)
    check("Date() is today", today in (before.date().isoformat(), after.date().isoformat()), True)
    check("Time() has the form of a time", len(time_of_day) == 8 and time_of_day[2] == ":", True)
    # Row counts: -1 after DDL and SELECT, the rows changed after DML.
    cur.execute("INSERT INTO Log_Table (logTime, logType, logNote) VALUES (1, 4, 'a')")
    check("rowcount of an INSERT", cur.rowcount, 1)
    cur.execute("CREATE TABLE other (x INTEGER)")
    check("rowcount of DDL after DML", cur.rowcount, -1)
    cur.execute("SELECT * FROM Log_Table")
    check("rowcount of a SELECT", cur.rowcount, -1)
    cnxn.commit()
    cnxn.close()


def parameter_arrays(work):
    """fast_executemany writes what plain executemany writes, and a refused
    row raises while the others are still written."""
    path = os.path.join(work, "fast.mdb")
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "Log", "log.mdb"), path)
    cnxn = connect(path)
    cur = cnxn.cursor()
    rows = [(i, "note %d é" % i) for i in range(2000)]
    for fast in (False, True):
        cur.execute("DELETE FROM Log_Table")
        cur.fast_executemany = fast
        cur.executemany("INSERT INTO Log_Table (logTime, logType, logNote) VALUES (?, 4, ?)", rows)
        cnxn.commit()
        got = cur.execute("SELECT logTime, logNote FROM Log_Table ORDER BY logNo").fetchall()
        check("executemany fast=%s" % fast, [tuple(r) for r in got], rows)
    cur.execute("CREATE TABLE unique_values (v INTEGER UNIQUE)")
    cur.fast_executemany = True
    try:
        cur.executemany("INSERT INTO unique_values VALUES (?)", [(1,), (1,), (2,)])
        failures.append("a refused row of a parameter array raised nothing")
    except pyodbc.Error as e:
        check("refused row of an array", sqlstate(e), "23000")
    cnxn.commit()
    check("the other rows are written", [r[0] for r in cur.execute("SELECT v FROM unique_values ORDER BY v")],
          [1, 2])
    cnxn.close()


work = tempfile.mkdtemp()
try:
    for section in (record_tables, column_types, dialect, parameter_arrays):
        try:
            section(work)
        except pyodbc.Error as e:
            failures.append("%s: %s" % (section.__name__, e))
finally:
    shutil.rmtree(work)
if failures:
    print("\n".join(failures))
    print("%d failed" % len(failures))
    sys.exit(1)
print("pyodbc ok")
