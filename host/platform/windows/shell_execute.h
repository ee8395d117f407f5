// The Windows half of the process launcher: one ShellExecuteExA attempt. The three attempts and the built-in
// command list are the launcher's own and call this through new_starter.
#pragma once

#include <string>

#include "host/platform/launch.h"

namespace zok::platform {

// ShellExecuteExA on `file` with `parameters` (empty for none), shown normally, without the shell's error
// dialogs. True when Windows accepted the start.
bool shell_execute(const std::string& file, const std::string& parameters, StartMode mode);

// The interpreter's parameters for the third attempt: " /c ", the file and, when there are any, a space and
// its parameters. The file is "cmd".
std::string interpreter_parameters(const std::string& file, const std::string& parameters);
inline constexpr const char* kInterpreter = "cmd";

}  // namespace zok::platform
