/*
 * A host built outside the project against an installed db_utils, once with
 * `pkg-config --cflags --libs db_utils` and once through find_package: it
 * starts the library, logs one queued and one forced row, finds both in
 * today's log and shuts down. Exit code 0 only when every step worked.
 */
#include <db_utils/db_utils.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

static const char kQueued[] = "installed host: queued row";
static const char kForced[] = "installed host: forced row";

static int Holds(const DB_LOG_LIST* list, const char* note) {
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != NULL && strcmp(list->items[i]->logNote, note) == 0) return 1;
  }
  return 0;
}

int main(void) {
  if (!_db_utils_Init()) {
    fprintf(stderr, "consumer: _db_utils_Init failed (see the trace)\n");
    _db_utils_Exit();
    return 1;
  }
  if (!_db_log_System(kQueued) || !_db_log_SystemForced(kForced)) {
    fprintf(stderr, "consumer: logging failed\n");
    _db_utils_Exit();
    return 1;
  }

  time_t now = time(NULL);
  struct tm local;
  localtime_r(&now, &local);
  DB_LOG_QUERY query;
  memset(&query, 0, sizeof query);
  query.date.year = (uint16_t)(local.tm_year + 1900);
  query.date.month = (uint16_t)(local.tm_mon + 1);
  query.date.day = (uint16_t)local.tm_mday;
  static DB_LOG_LIST list; /* zero-filled before first use, as the host must */

  /* The writer stores the queued row in the background: poll for it. */
  int found = 0;
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {
    found = _db_log_Search(&query, &list, NULL) && Holds(&list, kQueued) && Holds(&list, kForced);
    if (!found) {
      struct timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  _db_utils_Exit();
  if (!found) {
    fprintf(stderr, "consumer: the two rows were not found in today's log\n");
    return 1;
  }
  printf("consumer: Init, log, forced write, search and Exit worked\n");
  return 0;
}
