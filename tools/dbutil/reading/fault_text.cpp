#include "reading/fault_text.h"

#include <fmt/format.h>

namespace dbutil {
namespace {

std::string Bracketed(const FaultedFile& file, const std::string& detail) {
  if (file.day) {
    return detail.empty() ? fmt::format(" ({})", file.path)
                          : fmt::format(" ({}: {})", file.path, detail);
  }
  return detail.empty() ? "" : fmt::format(" ({})", detail);
}

std::string State(ReadFault fault, std::optional<int64_t> lastIntactRow) {
  switch (fault) {
    case ReadFault::kLocked: return "locked by another process, retry";
    case ReadFault::kUnreadable: return "unreadable";
    case ReadFault::kDamaged: break;
  }
  if (!lastIntactRow) return "damaged";
  if (*lastIntactRow == 0) return "damaged, no row can be read";
  return fmt::format("damaged after row {}", *lastIntactRow);
}

}  // namespace

const char* FaultWord(ReadFault fault) {
  switch (fault) {
    case ReadFault::kLocked: return "locked";
    case ReadFault::kDamaged: return "damaged";
    case ReadFault::kUnreadable: return "unreadable";
  }
  return "unreadable";
}

std::string FaultSentence(const FaultedFile& file, ReadFault fault, const std::string& detail,
                          std::optional<int64_t> lastIntactRow) {
  const std::string subject = file.day ? DateText(*file.day) : file.path;
  return fmt::format("{}: {}{}", subject, State(fault, lastIntactRow),
                     Bracketed(file, fault == ReadFault::kLocked ? "" : detail));
}

}  // namespace dbutil
