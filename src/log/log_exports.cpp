// The log entry points. Those that queue an item return 1 also when the ring
// was full and the item was dropped; every one returns 0 without a store.
#include "db_utils/db_utils.h"
#include "db_utils/host_services.h"
#include "frame/boundary.h"
#include "frame/lifecycle.h"
#include "frame/store_pointer.h"
#include "frame/text_buffer.h"
#include "log/log_search.h"
#include "log/log_store.h"
#include "log/log_types.h"

namespace db_utils {
namespace {

StorePointer<CLogDb> g_logStore;

// An item as the entry points build it: the note is cut at 127 characters
// when the host's text is longer, and still written.
DB_LOG_ITEM MakeItem(int32_t type) {
  DB_LOG_ITEM item{};
  item.logNo = 0;
  _host_time_Now(&item.logTime);
  item.logType = type;
  return item;
}

template <class... Args>
int QueueNote(int32_t type, const char* format, Args... args) {
  CLogDb* store = g_logStore.Get();
  if (store == nullptr) return 0;
  DB_LOG_ITEM item = MakeItem(type);
  FormatText(item.logNote, sizeof item.logNote, format, args...);
  return store->Enqueue(item);
}

}  // namespace

CLogDb* LogStore() { return g_logStore.Get(); }
bool EnsureLogStore() { return g_logStore.Ensure(); }
void ReleaseLogStore() { g_logStore.Release(); }

}  // namespace db_utils

using namespace db_utils;

extern "C" int _db_log_Insert(const DB_LOG_ITEM* item) {
  return Guarded(0, [&] {
    CLogDb* store = LogStore();
    if (store == nullptr || item == nullptr) return 0;
    return store->Enqueue(*item);
  });
}

extern "C" int _db_log_Direct(int logType, const char* text) {
  return Guarded(0, [&] { return text ? QueueNote(logType, "%s", text) : 0; });
}

extern "C" int _db_log_System(const char* text) {
  return Guarded(0, [&] { return text ? QueueNote(kLogTypeSystem, "%s", text) : 0; });
}

extern "C" int _db_log_User(const char* userId, const char* text) {
  return Guarded(0, [&] { return userId && text ? QueueNote(kLogTypeUser, "ID:%s - %s", userId, text) : 0; });
}

extern "C" int _db_log_Network(const char* first, const char* second) {
  return Guarded(0, [&] { return first && second ? QueueNote(kLogTypeNetwork, "%s - %s", first, second) : 0; });
}

extern "C" int _db_log_Event(int channel, const char* text) {
  // Channels are counted from 0 and shown from 1.
  return Guarded(0, [&] {
    return text ? QueueNote(kLogTypeEvent, "Channel%2d - %s", static_cast<int>(static_cast<unsigned>(channel) + 1u), text) : 0;
  });
}

extern "C" int _db_log_SystemForced(const char* text) {
  return Guarded(0, [&] {
    if (text == nullptr) return 0;
    CLogDb temporary;  // not started: no queue, no writer
    DB_LOG_ITEM item = MakeItem(kLogTypeSystem);
    FormatText(item.logNote, sizeof item.logNote, "%s", text);
    return temporary.WriteForced(item);
  });
}

extern "C" int _db_log_Search(DB_LOG_QUERY* query, DB_LOG_LIST* list, DB_LOG_PAGES* pages) {
  return Guarded(0, [&] {
    CLogDb* store = LogStore();
    if (store == nullptr || query == nullptr || list == nullptr) return 0;
    return SearchLog(*store, *query, *list, pages);
  });
}
