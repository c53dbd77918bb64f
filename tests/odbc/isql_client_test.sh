#!/bin/sh
# unixODBC's isql connects to a copy of a template through the build tree's
# driver registration and runs a SELECT and an INSERT.
# Exit 77 (skipped) when isql is not installed or the driver is built with
# sanitizers (an instrumented driver cannot load into a plain isql).
set -u
[ -n "${DB_UTILS_SANITIZED:-}" ] && { echo "driver built with sanitizers"; exit 77; }
command -v isql >/dev/null 2>&1 || { echo "isql not installed"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp "$DB_UTILS_DEFAULT_DIR/mark.mdb" "$work/mark.mdb" || exit 1
# A data source in a private odbc.ini, so that plain "isql DSN" works too.
cat >"$work/odbc.ini" <<INI
[db_utils_mark]
Driver=Microsoft Access Driver (*.mdb)
DBQ=$work/mark.mdb
INI
export ODBCINI="$work/odbc.ini"
out=$(printf '%s\n' \
  "INSERT INTO Bookmark_Table (bmTime, bmName, bmUser, bmNote) VALUES (42, 'isql mark', 'op', 'a note')" \
  "SELECT bmNo, bmName FROM Bookmark_Table" | isql -b -v db_utils_mark 2>&1) || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q "isql mark" || { echo "inserted row not read back"; exit 1; }
# The DSN-less form, as the library connects.
out=$(echo "SELECT COUNT(*) FROM Bookmark_Table" |
  isql -b -v -k "DRIVER={Microsoft Access Driver (*.mdb)}; DBQ=$work/mark.mdb;" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -Eq "\| *1 *\|" || { echo "count not 1"; exit 1; }
