#include "commands/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/word_text.h"

namespace dbutil {
namespace {

// CLI11 starts the texts of its option errors with the option's name.
std::string NameIn(const std::string& message) {
  const size_t colon = message.find(": ");
  return colon == std::string::npos ? "" : message.substr(0, colon);
}

// The option of that name on the command or, as global options may follow
// the command, on a command above it.
const CLI::Option* FindOption(const CLI::App& at, const std::string& name) {
  for (const CLI::App* command = &at; command != nullptr; command = command->get_parent()) {
    if (const CLI::Option* option = command->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

// The option by the name the operator typed: "-n" when -n was on the line,
// else its long name.
std::string TypedName(const CLI::Option& option, const std::vector<std::string>& words) {
  for (const std::string& shortName : option.get_snames()) {
    const std::string typed = "-" + shortName;
    for (const std::string& word : words) {
      if (word.rfind(typed, 0) == 0 && word.rfind("--", 0) != 0) return typed;
    }
  }
  if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
  return option.get_name(true);
}

// The last value given to the option.
std::string GivenValue(const CLI::Option& option) {
  const auto& results = option.results();
  return results.empty() ? "" : results.back();
}

// The choices a check of the option allows ("TEXT:{table,csv}"), if any.
std::vector<std::string> Choices(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const size_t open = type.find('{');
  const size_t close = type.find('}', open);
  std::vector<std::string> choices;
  if (open == std::string::npos || close == std::string::npos) return choices;
  const std::string list = type.substr(open + 1, close - open - 1);
  for (size_t start = 0; start <= list.size();) {
    const size_t comma = std::min(list.find(',', start), list.size());
    choices.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return choices;
}

// The number in text[at...] up to the next blank or bracket.
std::string NumberAt(const std::string& text, size_t at) {
  const size_t end = text.find_first_of(" ]", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What values the option takes, from its type and check ("UINT:UINT in
// [1 - 10000]", "INT:POSITIVE", "TEXT:{table,csv}"): "a whole number from 1
// to 10000", "one of table or csv"; nothing for a free text.
std::optional<std::string> WhatItTakes(const CLI::Option& option) {
  const std::vector<std::string> choices = Choices(option);
  if (!choices.empty()) return fmt::format("one of {}", Alternatives(choices));
  const std::string type = option.get_type_name();
  const bool whole = type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0;
  if (!whole && type.rfind("FLOAT", 0) != 0) return std::nullopt;
  const std::string number = whole ? "a whole number" : "a number";
  if (const size_t range = type.find(" in ["); range != std::string::npos) {
    const std::string low = NumberAt(type, range + 5);
    const size_t dash = type.find(" - ", range);
    if (dash != std::string::npos) {
      return fmt::format("{} from {} to {}", number, low, NumberAt(type, dash + 3));
    }
  }
  if (type.find("NONNEGATIVE") != std::string::npos) return number + " from 0 up";
  if (type.find("POSITIVE") != std::string::npos) {
    return whole ? number + " from 1 up" : number + " above 0";
  }
  if (type.rfind("UINT", 0) == 0) return number + " from 0 up";
  return number;
}

std::string ValueSentence(const std::string& name, const std::string& value,
                          const CLI::Option& option) {
  if (const auto takes = WhatItTakes(option)) {
    return fmt::format("{} {} is not {}", name, value, *takes);
  }
  return fmt::format("{} {} is not a value it takes", name, value);
}

// Every name that may stand where an unknown option stood: the options of
// the command and of the commands above it.
std::vector<std::string> OptionNames(const CLI::App& at) {
  std::vector<std::string> names;
  for (const CLI::App* command = &at; command != nullptr; command = command->get_parent()) {
    for (const CLI::Option* option : command->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
  }
  return names;
}

std::vector<std::string> CommandNames(const CLI::App& at) {
  std::vector<std::string> names;
  for (const CLI::App* command : at.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

std::string MeantSuffix(const std::optional<std::string>& meant) {
  return meant ? fmt::format("; did you mean {}?", *meant) : "";
}

// A word the command line has too many: an unknown option, or a word that no
// command there takes.
std::string Extra(const CLI::App& at, const std::string& word) {
  const std::string path = CommandPath(at);
  if (word.size() > 1 && word[0] == '-') {
    const std::string option = word.substr(0, word.find('='));
    const auto meant = ClosestWord(option, OptionNames(at));
    return fmt::format("'{}' has no option {}{}", path, option, MeantSuffix(meant));
  }
  if (const auto meant = ClosestWord(word, CommandNames(at))) {
    return fmt::format("\"{}\" is not a command of '{}'{}", word, path, MeantSuffix(meant));
  }
  return fmt::format("'{}' takes no further word \"{}\"", path, word);
}

// The sentence for a command line that names no command where one is
// needed: the word given instead, or none, and the commands there are.
std::optional<std::string> MissingCommand(const CLI::App& app, const CLI::ParseError& error) {
  if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) return std::nullopt;
  const CLI::App& at = DeepestCommand(app);
  if (at.get_require_subcommand_min() == 0) return std::nullopt;
  const std::vector<std::string> names = CommandNames(at);
  const std::string list = fmt::format("{}", fmt::join(names, ", "));
  for (const std::string& word : app.remaining(true)) {
    if (!word.empty() && word[0] != '-') {
      const auto meant = ClosestWord(word, names);
      if (meant) {
        return fmt::format("\"{}\" is not a command{}{}", word,
                           &at == &app ? "" : " of '" + CommandPath(at) + "'", MeantSuffix(meant));
      }
      return fmt::format("\"{}\" is not a command{}; the commands are {}", word,
                         &at == &app ? "" : " of '" + CommandPath(at) + "'", list);
    }
  }
  return fmt::format("'{}' needs a command: {}", CommandPath(at), list);
}

}  // namespace

std::string CommandPath(const CLI::App& command) {
  std::string path = command.get_name();
  for (const CLI::App* up = command.get_parent(); up != nullptr; up = up->get_parent()) {
    path = up->get_name() + " " + path;
  }
  return path;
}

const CLI::App& DeepestCommand(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return *at;
}

std::string CommandLineFault(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& words) {
  if (const auto missing = MissingCommand(app, error)) return *missing;
  const CLI::App& at = DeepestCommand(app);
  const std::string message = error.what();

  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // An unknown option falls through to the commands above: the word may be
    // left over at any level.
    const std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) return Extra(at, extras.front());
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const size_t split = message.find(" excludes ");
    if (split != std::string::npos) {
      return fmt::format("give {} or {}, not both", message.substr(0, split),
                         message.substr(split + 10));
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    // "Could not convert: --lines = abc"
    const std::string lead = "Could not convert: ";
    const size_t equals = message.find(" = ");
    if (message.rfind(lead, 0) == 0 && equals != std::string::npos) {
      const std::string name = message.substr(lead.size(), equals - lead.size());
      if (const CLI::Option* option = FindOption(at, name)) {
        return ValueSentence(TypedName(*option, words), message.substr(equals + 3), *option);
      }
    }
  }
  if (const CLI::Option* option = FindOption(at, NameIn(message))) {
    const std::string name = TypedName(*option, words);
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
      return ValueSentence(name, GivenValue(*option), *option);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      if (message.find("At Most") != std::string::npos) {
        return fmt::format("{} is given more than once; give it once", name);
      }
      if (message.find(" missing") != std::string::npos) {
        const auto takes = WhatItTakes(*option);
        return takes ? fmt::format("{} needs a value: {}", name, *takes)
                     : fmt::format("{} needs a value", name);
      }
    }
  }
  return message;  // CLI11's own words where no better ones are known
}

}  // namespace dbutil
