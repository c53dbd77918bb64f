/*
 * db_utils: persistent records of the monitoring host.
 *
 * The host loads the library, calls _db_utils_Init once, calls the other
 * exports with the fixed-layout records below, and calls _db_utils_Exit before
 * unloading. Every export returns int 1 for success and 0 for failure
 * (_db_user_GetLoginUser returns a pointer or NULL); none reports why.
 *
 * Thread-safety: the log entry points may be called from any number of
 * threads at once. _db_utils_Init and _db_utils_Exit must not overlap any
 * other call. Searches, account calls and bookmark calls are serialised
 * inside the library, one store at a time.
 *
 * Lists and page tables: zero-fill them before their first use and keep
 * handing in the same record; the library owns the items it puts there.
 */
#ifndef DB_UTILS_DB_UTILS_H_
#define DB_UTILS_DB_UTILS_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DB_UTILS_API __attribute__((visibility("default")))
#else
#define DB_UTILS_API
#endif

/* A point in time: microseconds since 1970-01-01 00:00 UTC. */
typedef int64_t STAMP64;

/* Local calendar time. The library reads year, month and day only. */
typedef struct CALTIME {
  uint16_t year;
  uint16_t month;     /* 1..12 */
  uint16_t dayOfWeek; /* 0 = Sunday */
  uint16_t day;       /* 1..31 */
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
  uint32_t reserved; /* belongs to the time service */
} CALTIME;

/* One log entry. */
typedef struct DB_LOG_ITEM {
  int64_t logNo;    /* assigned by the database; ignored on insert */
  STAMP64 logTime;  /* its local date selects the day file */
  int32_t logType;  /* 1 system, 2 user, 3 network, 4 event, or the host's */
  char logNote[128];
} DB_LOG_ITEM;

/* A search of one day of the log. 0 / empty means "no condition". */
typedef struct DB_LOG_QUERY {
  CALTIME date;        /* year, month and day must be nonzero */
  uint32_t pageSize;   /* most items in the list; rows per page */
  int64_t logNoFrom;
  int64_t logNoTo;
  STAMP64 logTimeFrom;
  STAMP64 logTimeTo;
  int64_t logNo;       /* used only when logNoFrom and logNoTo are 0 */
  int32_t logType;
  char logNote[64];    /* the note must contain this text (LIKE wildcards kept) */
} DB_LOG_QUERY;

typedef struct DB_LOG_LIST {
  uint32_t count;
  DB_LOG_ITEM* items[512]; /* at most 511 filled; the rest NULL */
} DB_LOG_LIST;

typedef struct DB_LOG_PAGES {
  DB_LOG_QUERY query;   /* copy of the query that filled the table */
  uint32_t count;       /* pages */
  uint32_t reserved;
  uint32_t capacity;    /* entries allocated in each array, multiple of 1024 */
  uint32_t* firstLogNo; /* low 32 bits of each page's first logNo */
  uint32_t* lastLogNo;  /* low 32 bits of each page's last logNo */
} DB_LOG_PAGES;

/* One operator account. */
typedef struct DB_USER_ITEM {
  int64_t usNo;
  char usName[64];
  char usUser[64];
  char usPassword[64]; /* never stored in the database */
  STAMP64 usKey;       /* names the account's key file */
  uint32_t usLevel;    /* 0 in the login record: nobody logged in */
  uint64_t usPwrFun;
  uint64_t usPwrScr;
  uint64_t usPwrScrH;  /* upper half of usPwrScr, as stored */
  uint64_t usPwrScrL;  /* lower half of usPwrScr, as stored */
} DB_USER_ITEM;

typedef struct DB_USER_QUERY {
  char usUser[64];
  char usPassword[64];
} DB_USER_QUERY;

typedef struct DB_USER_LIST {
  uint32_t count;          /* 0..63 on entry; a search appends */
  DB_USER_ITEM* items[64]; /* at most 63 filled */
} DB_USER_LIST;

/* One bookmark. */
typedef struct DB_MARK_ITEM {
  int64_t bmNo;
  STAMP64 bmTime;
  char bmName[64];
  char bmUser[64];
  char bmNote[64];
} DB_MARK_ITEM;

typedef struct DB_MARK_QUERY {
  STAMP64 timeFrom;
  STAMP64 timeTo;
  int64_t bmNo;
  char bmName[64]; /* required */
  char bmUser[64];
  char bmNote[64];
} DB_MARK_QUERY;

typedef struct DB_MARK_LIST {
  uint32_t count;
  DB_MARK_ITEM* items[256]; /* at most 255 filled */
} DB_MARK_LIST;

/* Lifecycle and migration. */
DB_UTILS_API int _db_utils_Init(void);
DB_UTILS_API void _db_utils_Exit(void);
DB_UTILS_API int _db_utils_IsOldVer(void);
DB_UTILS_API int _db_utils_Update(int migrate);

/* Event log. The queuing entry points return 1 also when an item was dropped. */
DB_UTILS_API int _db_log_Insert(const DB_LOG_ITEM* item);
DB_UTILS_API int _db_log_Direct(int logType, const char* text);
DB_UTILS_API int _db_log_System(const char* text);
DB_UTILS_API int _db_log_User(const char* userId, const char* text);
DB_UTILS_API int _db_log_Network(const char* first, const char* second);
DB_UTILS_API int _db_log_Event(int channel, const char* text);
DB_UTILS_API int _db_log_SystemForced(const char* text);
DB_UTILS_API int _db_log_Search(DB_LOG_QUERY* query, DB_LOG_LIST* list,
                                DB_LOG_PAGES* pages);

/* Operator accounts. */
DB_UTILS_API int _db_user_Insert(DB_USER_ITEM* item);
DB_UTILS_API int _db_user_Delete(const int64_t* usNo);
DB_UTILS_API int _db_user_Update(DB_USER_ITEM* item);
DB_UTILS_API int _db_user_Search(const DB_USER_QUERY* query, DB_USER_LIST* list);
DB_UTILS_API int _db_user_Login(int logIn, const DB_USER_QUERY* query);
DB_UTILS_API DB_USER_ITEM* _db_user_GetLoginUser(void);

/* Bookmarks. */
DB_UTILS_API int _db_mark_Insert(const DB_MARK_ITEM* item);
DB_UTILS_API int _db_mark_Delete(const int64_t* bmNo);
DB_UTILS_API int _db_mark_Search(const DB_MARK_QUERY* query, DB_MARK_LIST* list);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts are part of the interface: check them at compile time. */
#ifdef __cplusplus
#define DB_UTILS_STATIC_ASSERT static_assert
#else
#define DB_UTILS_STATIC_ASSERT _Static_assert
#endif
DB_UTILS_STATIC_ASSERT(sizeof(CALTIME) == 20, "CALTIME layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_LOG_ITEM) == 152, "DB_LOG_ITEM layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_ITEM, logType) == 16, "DB_LOG_ITEM layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_ITEM, logNote) == 20, "DB_LOG_ITEM layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_QUERY, pageSize) == 20, "DB_LOG_QUERY layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_QUERY, logNoFrom) == 24, "DB_LOG_QUERY layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_QUERY, logNote) == 68, "DB_LOG_QUERY layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_LOG_QUERY) == 136, "DB_LOG_QUERY layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_LIST, items) == 8, "DB_LOG_LIST layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_PAGES, count) == 136, "DB_LOG_PAGES layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_LOG_PAGES, firstLogNo) == 152, "DB_LOG_PAGES layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_USER_ITEM, usKey) == 200, "DB_USER_ITEM layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_USER_ITEM, usPwrFun) == 216, "DB_USER_ITEM layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_USER_ITEM) == 248, "DB_USER_ITEM layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_USER_QUERY) == 128, "DB_USER_QUERY layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_USER_LIST, items) == 8, "DB_USER_LIST layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_MARK_ITEM) == 208, "DB_MARK_ITEM layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_MARK_QUERY, bmName) == 24, "DB_MARK_QUERY layout");
DB_UTILS_STATIC_ASSERT(sizeof(DB_MARK_QUERY) == 216, "DB_MARK_QUERY layout");
DB_UTILS_STATIC_ASSERT(offsetof(DB_MARK_LIST, items) == 8, "DB_MARK_LIST layout");
#undef DB_UTILS_STATIC_ASSERT

#endif /* DB_UTILS_DB_UTILS_H_ */
