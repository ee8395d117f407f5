// The text handling of the process launcher, apart from the processes, so that it can be checked alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/platform/launch.h"
#include "host/status.h"

namespace zok::launcher {

// True when the whole word, upper-cased, is one the Windows command interpreter runs itself: such a text
// never names a program, even when a file of that name lies in the folder.
bool is_builtin_command(std::string_view word);

struct CommandLine {
  std::string file;        // double quotes removed
  std::string parameters;  // as written, after the separating space
};

// Splits at the first space outside double quotes.
CommandLine split_command(std::string_view text);

// The parameters as argv entries: whitespace separates, double quotes group and are removed.
std::vector<std::string> split_parameters(std::string_view parameters);

// True when the name ends in ".exe" in any case.
bool has_exe_suffix(std::string_view name);

// The three attempts on `text`, in order, each through `starter`, until one starts or the platform refuses.
void launch(const Text& text, platform::Starter& starter);

}  // namespace zok::launcher
