// The command interpreter's attempt: sh, or a document in a pager, in a terminal the user can see.
#pragma once

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/linux/spawn.h"

namespace zok::platform::shell {

// 3. The command interpreter. A document it is given is shown in a pager, never run; a program that an
// earlier attempt could not start gets the reason, where the interpreter would only say "not found".
Launch run_in_interpreter(const launcher::CommandLine& line, const Start& start, const Launch& earlier);

}  // namespace zok::platform::shell
