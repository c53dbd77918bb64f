-- Operator accounts; passwords live in key files beside the database.
CREATE TABLE User_Table (
  usNo      INTEGER PRIMARY KEY AUTOINCREMENT,
  usName    TEXT COLLATE NOCASE,
  usUser    TEXT COLLATE NOCASE,
  usKey     INTEGER,
  usLevel   INTEGER,
  usPwrFun  INTEGER,
  usPwrScrH INTEGER,
  usPwrScrL INTEGER
);
