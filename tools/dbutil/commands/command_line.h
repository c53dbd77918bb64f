// What a wrong command line is told, in the tool's own words: CLI11 finds
// the fault, this names it as the operator wrote it, with the fix (the
// option meant by a mistyped one, the values an option takes), never in the
// parser's internal terms.
//
// Thread-safety: used on the main thread after the parse.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace dbutil {

// "dbutil log follow": the command path of a (sub)command.
std::string CommandPath(const CLI::App& command);

// The deepest command that the parse reached (the application itself when
// none).
const CLI::App& DeepestCommand(const CLI::App& app);

// The sentence for the parse error, without the "dbutil: " prefix. `words`
// are the command line's words after the program name, to name an option
// as it was typed (-n or --lines).
std::string CommandLineFault(const CLI::App& app, const CLI::ParseError& error,
                             const std::vector<std::string>& words);

}  // namespace dbutil
