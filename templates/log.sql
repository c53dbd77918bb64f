-- Day file of the event log: one row per log item, numbered by the database.
CREATE TABLE Log_Table (
  logNo   INTEGER PRIMARY KEY AUTOINCREMENT,
  logTime INTEGER,
  logType INTEGER,
  logNote TEXT COLLATE NOCASE
);
