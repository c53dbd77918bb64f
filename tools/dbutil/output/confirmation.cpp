#include "output/confirmation.h"

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "output/terminal.h"

namespace dbutil {

bool AskYes(const std::string& question) {
  if (!IsTerminal(stdin)) return false;
  fmt::print(stderr, "{} [y/N] ", question);
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace dbutil
