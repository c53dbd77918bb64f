#include "output/row_json.h"

#include <charconv>

#include "base/log_type_option.h"
#include "output/json_text.h"
#include "output/log_output.h"

namespace dbutil {

namespace {

void AppendNumber(std::string& out, int64_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

void AppendRowJson(std::string& out, const LogRow& row) {
  out += "{\"logNo\":";
  AppendNumber(out, row.logNo);
  out += ",\"time\":\"";
  AppendIsoTimeText(out, row.logTime);
  out += "\",\"type\":";
  AppendJsonString(out, LogTypeName(row.logType));
  out += ",\"note\":";
  AppendJsonString(out, row.note);
  out += ",\"logTime\":";
  AppendNumber(out, row.logTime);
  out += ",\"logType\":";
  AppendNumber(out, row.logType);
  // The rows of a stream come day by day: the day's text is made once.
  thread_local Date textDay{};
  thread_local std::string dayText;
  if (row.day != textDay || dayText.empty()) {
    textDay = row.day;
    dayText.clear();
    AppendJsonString(dayText, DateText(row.day));
  }
  out += ",\"day\":";
  out += dayText;
  out += ",\"cursor\":";
  AppendJsonString(out, CursorOf(row));
  out += '}';
}

}  // namespace dbutil
