// The one way a dbutil command fails: a sentence for the operator that says
// what went wrong and what to do. main() prints it to stderr and exits 1.
#pragma once

#include <stdexcept>
#include <string>

namespace dbutil {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& sentence) : std::runtime_error(sentence) {}
};

// A wrong value given on the command line that CLI11 cannot see (a date
// that does not exist, two options that exclude each other): exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace dbutil
