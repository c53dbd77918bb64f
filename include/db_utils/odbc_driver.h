/*
 * What the db_utils ODBC driver (libdb_utils_odbc.so, registered as
 * "Microsoft Access Driver (*.mdb)") offers beyond ODBC 3 itself.
 *
 * Driver-specific connection attributes, in the range ODBC reserves for
 * drivers (SQL_DRIVER_CONN_ATTR_BASE and above). The driver manager passes
 * them through to the driver on a connected handle.
 *
 * Thread-safety: as for any ODBC call on the connection handle.
 */
#ifndef DB_UTILS_ODBC_DRIVER_H_
#define DB_UTILS_ODBC_DRIVER_H_

#include <sqlext.h>

/*
 * SQL_ATTR_DBU_TRANSACTION_OPEN (read-only, SQLUINTEGER): SQL_TRUE while a
 * transaction is open on the connection, SQL_FALSE otherwise (autocommit
 * mode, nothing run since the last SQLEndTran, or not connected).
 *
 * Read it after a statement failed in manual-commit mode: the database
 * engine rolls the whole transaction back by itself on some failures (disk
 * full, I/O errors, running out of memory), and the statements that ran
 * before the failed one are then gone. While the attribute reads SQL_TRUE
 * they are still pending and SQLEndTran decides their fate; once it reads
 * SQL_FALSE, SQLEndTran with SQL_COMMIT succeeds with nothing to commit.
 *
 * Setting it fails with SQLSTATE HY092.
 */
#define SQL_ATTR_DBU_TRANSACTION_OPEN (SQL_DRIVER_CONN_ATTR_BASE + 0x0D01)

/*
 * Diagnostic records: the native error code (SQLGetDiagRec) of a failure
 * of the database engine is SQLite's result code, for example 10 for an
 * I/O error (SQLITE_IOERR) or 13 for a full disk (SQLITE_FULL); it is 0
 * for a failure that the driver itself detected.
 */

#endif /* DB_UTILS_ODBC_DRIVER_H_ */
