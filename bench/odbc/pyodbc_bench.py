"""Bulk inserts from Python, side by side in one run: 100,000 two-column
rows (an INTEGER and a TEXT) into the same table of a fresh database file,

  fast_executemany   pyodbc through this driver, cursor.fast_executemany = True
                     (one parameter array for all rows)
  executemany        pyodbc through this driver, one execution per row
  sqlite3            Python's sqlite3 module executemany on the file itself

each in one transaction committed at the end, at the journal mode and
synchronous level that the driver's registration gives it (read from the
odbcinst.ini the driver manager uses), with the same busy timeout. Runs
every way ROUNDS times, alternating, and prints rows per second (median and
range) and each way's ratio to sqlite3's median.

Run from the build tree:  build/bin/pyodbc_bench  (or with ODBCSYSINI and
DB_UTILS_DEFAULT_DIR set: python3 bench/odbc/pyodbc_bench.py [ROUNDS])."""
import configparser
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

import pyodbc

ROWS = 100_000
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
DRIVER = "Microsoft Access Driver (*.mdb)"


def driver_settings():
    ini = configparser.ConfigParser(strict=False, interpolation=None)
    ini.read(os.path.join(os.environ.get("ODBCSYSINI", "/etc"), "odbcinst.ini"))
    section = ini[DRIVER] if ini.has_section(DRIVER) else {}
    return (section.get("JournalMode", "WAL"), section.get("Synchronous", "FULL"),
            int(section.get("BusyTimeout", "5000")))


def fresh_file(work, name):
    path = os.path.join(work, name)
    shutil.copy(os.path.join(os.environ["DB_UTILS_DEFAULT_DIR"], "Log", "log.mdb"), path)
    con = sqlite3.connect(path)
    con.execute("CREATE TABLE t (a INTEGER, b TEXT)")
    con.commit()
    con.close()
    return path


def through_pyodbc(path, rows, fast):
    cnxn = pyodbc.connect("DRIVER={%s}; DBQ=%s;" % (DRIVER, path))
    cur = cnxn.cursor()
    cur.fast_executemany = fast
    start = time.perf_counter()
    cur.executemany("INSERT INTO t (a, b) VALUES (?, ?)", rows)
    cnxn.commit()
    seconds = time.perf_counter() - start
    count = cur.execute("SELECT count(*) FROM t").fetchval()
    cnxn.close()
    return seconds, count


def through_sqlite3(path, rows, settings):
    journal, synchronous, busy = settings
    con = sqlite3.connect(path, timeout=busy / 1000)
    con.execute("PRAGMA journal_mode=%s" % journal)
    con.execute("PRAGMA synchronous=%s" % synchronous)
    start = time.perf_counter()
    con.executemany("INSERT INTO t (a, b) VALUES (?, ?)", rows)
    con.commit()
    seconds = time.perf_counter() - start
    count = con.execute("SELECT count(*) FROM t").fetchone()[0]
    con.close()
    return seconds, count


def main():
    settings = driver_settings()
    rows = [(i, "Channel %2d - door contact opened %d" % (i % 16 + 1, i)) for i in range(ROWS)]
    ways = {
        "fast_executemany": lambda p: through_pyodbc(p, rows, True),
        "executemany": lambda p: through_pyodbc(p, rows, False),
        "sqlite3": lambda p: through_sqlite3(p, rows, settings),
    }
    rates = {name: [] for name in ways}
    work = tempfile.mkdtemp(prefix="db_utils_pyodbc_bench_")
    try:
        for round_ in range(ROUNDS):
            for name, run in ways.items():
                path = fresh_file(work, "%s-%d.mdb" % (name, round_))
                seconds, count = run(path)
                if count != ROWS:
                    sys.exit("%s wrote %d rows instead of %d" % (name, count, ROWS))
                rates[name].append(ROWS / seconds)
    finally:
        shutil.rmtree(work)
    reference = statistics.median(rates["sqlite3"])
    print("%d rows of (INTEGER, TEXT) in one transaction, journal %s, synchronous %s, %d rounds"
          % (ROWS, settings[0], settings[1], ROUNDS))
    print("%-18s %12s %22s %10s" % ("way", "rows/s", "range", "x sqlite3"))
    for name, values in rates.items():
        median = statistics.median(values)
        print("%-18s %12.0f %10.0f..%-10.0f %10.2f" % (name, median, min(values), max(values), median / reference))


if __name__ == "__main__":
    main()
