// dbutil mark: the bookmarks; list reads mark.mdb read-only, add and del go
// through the library's bookmark exports.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "base/text_limits.h"
#include "base/time_text.h"
#include "base/tool_error.h"
#include "commands/commands.h"
#include "library/library_session.h"
#include "library/start_forecast.h"
#include "library/write_cause.h"
#include "mark/mark_statement.h"
#include "output/output.h"
#include "reading/data_folder.h"
#include "reading/sqlite_reader.h"

namespace dbutil {
namespace {

// Static storage: the library keeps the items of the last search.
DB_MARK_LIST g_marks;

// The texts of the command line as typed; RunList checks and converts them. An empty from or to
// means no bound on that side.
struct ListOptions {
  std::string name;
  std::string user;
  std::string grep;
  std::string from;
  std::string to;
  std::string format = "table";
};

struct AddOptions {
  std::string name;
  std::string user;
  std::string note;
  // Goes through RequirePointInTime like typed text, so an omitted --time needs no branch of its
  // own.
  std::string time = "now";
  bool yes = false;
};

struct DeleteOptions {
  // The 0 never reaches RunDelete from the command line: NO is required and must be positive.
  int64_t bmNo = 0;
  bool yes = false;
};

// The store answered 0: the sentence names why (write_cause.h).
[[noreturn]] void StoreFailed(const char* what) {
  // Always throws, so a caller goes on only after an answer of 1 and needs no return of its own.
  throw ToolError(fmt::format("{} failed: {}", what, WriteCause(BookmarkStoreTarget())));
}

// Asks the library itself, while RunList goes through ReadMarks. The items are copied out of
// g_marks by value, so the result stays valid when a later search refills that list.
std::vector<DB_MARK_ITEM> Search(DB_MARK_QUERY& query) {
  if (_db_mark_Search(&query, &g_marks) != 1) StoreFailed("the bookmark search");
  std::vector<DB_MARK_ITEM> marks;
  // Bounded by the array as well as by count, so a count larger than the list's capacity cannot
  // lead past its end.
  for (uint32_t i = 0; i < g_marks.count && i < std::size(g_marks.items); ++i) {
    if (g_marks.items[i] != nullptr) marks.push_back(*g_marks.items[i]);
  }
  return marks;
}

// The bookmarks that the library's search delivers for the query, read-only
// with the library's own statement (mark/mark_statement.h), without the
// list's cap.
std::vector<DB_MARK_ITEM> ReadMarks(const DB_MARK_QUERY& query) {
  RequireDataFolder();
  const std::string path = MarkDatabasePath();
  RequireStoreFile(path);
  db_utils::MarkSearchStatement statement;
  // Tried before the database is opened: a query that does not fit ends as a usage error, never as
  // a shortened search.
  if (!db_utils::BuildMarkSearch(query, statement)) {
    throw UsageError("the bookmark search does not fit the library's statement buffer");
  }
  ReadOnlyDatabase db(path);
  Statement select(db, statement.text);
  for (size_t i = 0; i < statement.parameterCount; ++i) {
    // SQLite numbers its parameters from 1 and the array starts at 0, so parameters[0] is bound as
    // number 1.
    select.Bind(static_cast<int>(i + 1), std::string(statement.parameters[i]));
  }
  std::vector<DB_MARK_ITEM> marks;
  while (select.Step()) {
    DB_MARK_ITEM mark{};
    // Columns are read by position: number, time, name, user, note. The order must stay that of
    // the SELECT that BuildMarkSearch writes.
    mark.bmNo = select.Integer(0);
    mark.bmTime = select.Integer(1);
    // snprintf cuts a text that is longer than the field and still ends it with a zero byte; at
    // most sizeof - 1 bytes are kept.
    std::snprintf(mark.bmName, sizeof mark.bmName, "%s", select.Text(2).c_str());
    std::snprintf(mark.bmUser, sizeof mark.bmUser, "%s", select.Text(3).c_str());
    std::snprintf(mark.bmNote, sizeof mark.bmNote, "%s", select.Text(4).c_str());
    marks.push_back(mark);
  }
  return marks;
}

int RunList(const ListOptions& options) {
  DB_MARK_QUERY query{};
  // required() only demands that NAME is given; an explicit "" gets this far and is refused here.
  if (options.name.empty()) throw UsageError("NAME must not be empty: bookmarks are found by name");
  CopyField(query.bmName, options.name, "NAME");
  CopyField(query.bmUser, options.user, "--user");
  CopyField(query.bmNote, options.grep, "--grep");
  // Without --from or --to the bound keeps the 0 from the initializer. The last argument tells the
  // two ends apart: false for the start, true for the inclusive end.
  if (!options.from.empty()) query.timeFrom = RequirePointInTime(options.from, "--from", false);
  if (!options.to.empty()) query.timeTo = RequirePointInTime(options.to, "--to", true);
  // AddRow below must give its six cells in this order. The last column carries bmTime as the raw
  // number beside the readable time.
  Table table({{"No", "bmNo", true},
               {"Time", "time"},
               {"Name", "name"},
               {"User", "user"},
               {"Note", "note"},
               {"", "bmTime", false, true}});
  for (const DB_MARK_ITEM& mark : ReadMarks(query)) {
    table.AddRow({NumberCell(mark.bmNo), TextCell(DateTimeText(mark.bmTime)),
                  TextCell(FieldText(mark.bmName)), TextCell(FieldText(mark.bmUser)),
                  TextCell(FieldText(mark.bmNote)), NumberCell(mark.bmTime)});
  }
  // The count is of the rows listed: 1 gives "1 bookmark", 0 and 2 give "0 bookmarks" and "2
  // bookmarks".
  table.Print(ParseFormat(options.format), stdout,
              fmt::format("{} bookmark{} named \"{}\"", table.size(),
                          table.size() == 1 ? "" : "s", options.name));
  return 0;
}

int RunAdd(const AddOptions& options) {
  DB_MARK_ITEM item{};
  if (options.name.empty()) throw UsageError("NAME must not be empty");
  CopyField(item.bmName, options.name, "NAME");
  CopyField(item.bmUser, options.user, "--user");
  CopyField(item.bmNote, options.note, "--note");
  item.bmTime = RequirePointInTime(options.time, "--time", false);
  // Opened only after every option has been checked, so a bad one ends the command before a
  // session exists. It lives to the end of the function, since both the insert and the search
  // after it use the library.
  WritingSession session(options.yes);
  if (_db_mark_Insert(&item) != 1) StoreFailed("adding the bookmark");
  // The new row's number: the bookmark of this name, user and exact time.
  DB_MARK_QUERY query{};
  // Copies the whole field from the item, so the search compares the very bytes that were
  // inserted. The query's note stays empty and does not take part.
  std::memcpy(query.bmName, item.bmName, sizeof query.bmName);
  std::memcpy(query.bmUser, item.bmUser, sizeof query.bmUser);
  // Equal bounds narrow the search to the one instant of the new row.
  query.timeFrom = query.timeTo = item.bmTime;
  const std::vector<DB_MARK_ITEM> found = Search(query);
  // Finding nothing is no error, as the insert has already answered 1; the message then just lacks
  // the number. Of several matches the last is named.
  if (!found.empty()) {
    fmt::print("added bookmark #{} \"{}\" at {}\n", found.back().bmNo, options.name,
               DateTimeText(item.bmTime));
  } else {
    fmt::print("added bookmark \"{}\" at {}\n", options.name, DateTimeText(item.bmTime));
  }
  return 0;
}

int RunDelete(const DeleteOptions& options) {
  WritingSession session(options.yes);
  // The export answers 1 only when a row with the number was deleted.
  if (_db_mark_Delete(&options.bmNo) != 1) {
    // Any other answer does not tell a missing number from a file that could not be changed, so
    // the message names both.
    throw ToolError(fmt::format(
        "no bookmark was deleted: there is no bookmark #{} in {}, or the file could "
        "not be changed; 'dbutil check' tells which",
        options.bmNo, MarkDatabasePath()));
  }
  fmt::print("deleted bookmark #{}\n", options.bmNo);
  return 0;
}

}  // namespace

// Each option set is held by a shared_ptr because CLI11 keeps references to its fields and fills
// them while parsing, after this function has returned. The copy in the callback keeps them alive
// until the command runs.
void AddMarkCommands(CLI::App& app, Context& context) {
  CLI::App* mark = app.add_subcommand("mark", "List, add and delete bookmarks");
  // Exactly one of list, add and del must follow; a bare "dbutil mark" is a parse error.
  mark->require_subcommand(1);

  CLI::App* list = mark->add_subcommand("list", "List the bookmarks of one name (read-only)");
  auto listOptions = std::make_shared<ListOptions>();
  list->add_option("NAME", listOptions->name, "Bookmark name (exact)")->required();
  list->add_option("--user", listOptions->user, "Only bookmarks set by this user id");
  list->add_option("--grep", listOptions->grep, "Only bookmarks whose note contains this text");
  list->add_option("--from", listOptions->from, "Not before: now, HH:MM[:SS], YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\"");
  list->add_option("--to", listOptions->to, "Not after (inclusive), same forms as --from");
  AddFormatOption(list, listOptions->format);
  context.On(list, [listOptions] { return RunList(*listOptions); });

  CLI::App* add = mark->add_subcommand("add", "Set a bookmark");
  auto addOptions = std::make_shared<AddOptions>();
  add->add_option("NAME", addOptions->name, "Bookmark name")->required();
  add->add_option("--user", addOptions->user, "User id of who sets it");
  add->add_option("--note", addOptions->note, "Free note");
  add->add_option("--time", addOptions->time, "Time of the bookmark (default now), forms as for list --from")
      ->capture_default_str();
  AddYesOption(add, addOptions->yes);
  context.On(add, [addOptions] { return RunAdd(*addOptions); });

  CLI::App* del = mark->add_subcommand("del", "Delete a bookmark by number");
  auto delOptions = std::make_shared<DeleteOptions>();
  // 0 and negative numbers are turned away while parsing, before a writing session is opened.
  del->add_option("NO", delOptions->bmNo, "Bookmark number (dbutil mark list)")
      ->required()
      ->check(CLI::PositiveNumber);
  AddYesOption(del, delOptions->yes);
  context.On(del, [delOptions] { return RunDelete(*delOptions); });
}

}  // namespace dbutil
