"""pyodbc connects to a copy of a template through the build tree's driver
registration and runs an INSERT and a SELECT. Exits 77 (skipped) when pyodbc
is not available or the driver is built with sanitizers."""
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

work = tempfile.mkdtemp()
try:
    path = os.path.join(work, "user.mdb")
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "user.mdb"), path)
    cnxn = pyodbc.connect("DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=%s;" % path)
    cur = cnxn.cursor()
    cur.execute(
        "INSERT INTO User_Table (usName, usUser, usKey, usLevel, usPwrFun, usPwrScrH, usPwrScrL) "
        "VALUES (?, ?, ?, 1, ?, ?, ?)",
        "Zoë O'Neil", "zoe; --", "-1", "0", "4294967295", "0")
    cnxn.commit()
    rows = cur.execute("SELECT usNo, usName, usUser, usKey, usPwrScrH FROM User_Table WHERE usUser = ?",
                       "ZOE; --").fetchall()
    assert len(rows) == 1, rows
    no, name, user, key, scr_h = rows[0]
    assert (no, name, user, key, scr_h) == (1, "Zoë O'Neil", "zoe; --", -1, 4294967295), rows[0]
    assert [d[0] for d in cur.description] == ["usNo", "usName", "usUser", "usKey", "usPwrScrH"]
    assert cur.execute("DELETE * FROM User_Table WHERE usNo = 9").rowcount == 0
    tables = [t.table_name for t in cur.tables()]
    assert "User_Table" in tables, tables
    cnxn.close()
    print("pyodbc ok")
finally:
    shutil.rmtree(work)
