/*
 * Turns a fault, a path and the system's own words into one line for the user. FaultSentence picks
 * the wording by fault and builds it from small helpers; the optional fragments bring their own
 * leading space, comma or brackets, or are empty, so they join without further checks. Users are
 * named through the user database, with the numeric id standing in where it gives no name.
 */
#include "reading/fault_text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace dbutil {
namespace {

std::string UserName(uid_t uid) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit, so a fixed size is used then.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid is no error for getpwuid_r: it returns 0 and leaves found null. Both cases end
  // as an empty name, which callers replace by the uid.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return "";
  }
  // The name points into buffer, so it must be copied into the returned string before buffer goes.
  return found->pw_name;
}

// ", such as its owner root" when the file (or else the nearest folder
// above it that can be looked at) has an owner other than this user.
std::string OwnerHint(const std::string& path) {
  std::string at = path;
  struct stat st {};
  while (!at.empty() && ::stat(at.c_str(), &st) != 0) {
    // The search starts before the last character, so that a trailing slash is not taken for the
    // separator: "/a/b/" goes on to "/a".
    const size_t slash = at.find_last_of('/', at.size() > 1 ? at.size() - 2 : 0);
    if (slash == std::string::npos) return "";
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  if (at.empty() || st.st_uid == geteuid()) return "";
  const std::string name = UserName(st.st_uid);
  return fmt::format(", such as its owner {}", name.empty() ? fmt::format("uid {}", st.st_uid)
                                                             : name);
}

// A day file's sentence starts with its date, so the path has to appear here; for other files the
// path is already the subject.
std::string Bracketed(const FaultedFile& file, const std::string& detail) {
  if (file.day) {
    return detail.empty() ? fmt::format(" ({})", file.path)
                          : fmt::format(" ({}: {})", file.path, detail);
  }
  return detail.empty() ? "" : fmt::format(" ({})", detail);
}

std::string Damage(const std::optional<ReadableRows>& readable) {
  if (!readable) return "damaged";
  if (readable->from) {
    if (readable->upTo == 0) return fmt::format("damaged before row {}", *readable->from);
    // Both numbers are rows that can still be read: upTo 200 and from 350 give "damaged between
    // rows 200 and 350".
    return fmt::format("damaged between rows {} and {}", readable->upTo, *readable->from);
  }
  if (readable->upTo == 0) return "damaged, no row can be read";
  return fmt::format("damaged after row {}", readable->upTo);
}

}  // namespace

const char* FaultWord(ReadFault fault) {
  switch (fault) {
    case ReadFault::kLocked: return "locked";
    case ReadFault::kDamaged: return "damaged";
    case ReadFault::kNoAccess: return "no access";
    case ReadFault::kMissing: return "missing";
    case ReadFault::kUnreadable: return "unreadable";
  }
  // Reached only by a value outside the enumerators.
  return "unreadable";
}

ReadFault FaultOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ReadFault::kMissing;
    case EACCES:
    case EPERM:
      return ReadFault::kNoAccess;
    default:
      return ReadFault::kUnreadable;
  }
}

std::string RunAsWhoMay(const std::string& path) {
  return "run as a user who may" + OwnerHint(path);
}

std::string CurrentUserText() {
  const uid_t uid = geteuid();
  const std::string name = UserName(uid);
  return name.empty() ? fmt::format("uid {}", uid) : fmt::format("user {} (uid {})", name, uid);
}

std::string FaultSentence(const FaultedFile& file, ReadFault fault, const std::string& detail,
                          std::optional<ReadableRows> readable) {
  const std::string subject = file.day ? DateText(*file.day) : file.path;
  switch (fault) {
    case ReadFault::kLocked:
      return fmt::format("{}: locked by another process, retry{}", subject, Bracketed(file, ""));
    case ReadFault::kNoAccess:
      return fmt::format("{}: {} may not read it{}; {}", subject, CurrentUserText(),
                         Bracketed(file, detail), RunAsWhoMay(file.path));
    case ReadFault::kMissing:
      return file.day ? fmt::format("{}: the day file does not exist ({})", subject, file.path)
                      : fmt::format("{}: does not exist", subject);
    case ReadFault::kUnreadable:
      return fmt::format("{}: unreadable{}", subject, Bracketed(file, detail));
    case ReadFault::kDamaged:
      // Damage is worded after the switch, from how far the rows can be read.
      break;
  }
  return fmt::format("{}: {}{}", subject, Damage(readable), Bracketed(file, detail));
}

std::string IntegritySummary(const std::vector<std::string>& lines) {
  std::vector<std::string> problems;
  for (std::string line : lines) {
    if (line == "ok") continue;
    // SQLite heads the first problem of each database with this line.
    if (line.rfind("*** in database ", 0) == 0) {
      // The heading shares its string with the first problem, so only the text behind the line
      // break is kept; a heading alone becomes empty and is dropped below.
      const size_t end = line.find('\n');
      line = end == std::string::npos ? "" : line.substr(end + 1);
    }
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    if (!line.empty()) problems.push_back(std::move(line));
  }
  if (problems.empty()) return "";
  if (problems.size() == 1) return fmt::format("integrity_check: {}", problems[0]);
  // The check stops after this many lines.
  constexpr size_t kCheckLimit = 100;
  // The limit applies to the lines received, not to the problems kept: 100 lines, one of them a
  // bare heading, give "99 or more problems".
  return fmt::format("integrity_check found {}{} problems, the first: {}", problems.size(),
                     lines.size() >= kCheckLimit ? " or more" : "", problems[0]);
}

}  // namespace dbutil
