-- Bookmarks set by operators.
CREATE TABLE Bookmark_Table (
  bmNo   INTEGER PRIMARY KEY AUTOINCREMENT,
  bmTime INTEGER,
  bmName TEXT COLLATE NOCASE,
  bmUser TEXT COLLATE NOCASE,
  bmNote TEXT COLLATE NOCASE
);
