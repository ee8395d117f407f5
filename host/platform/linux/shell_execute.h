// The Linux stand-in for the Windows shell's starts: what a name on disk is found to be.
#pragma once

#include <string>

#include "host/process_launcher_internal.h"

namespace zok::launcher {

// The facts of the file at `path` (the name's type from the MIME database, its first bytes read without
// blocking) and the kind they give.
FileKind examine(const std::string& path);

}  // namespace zok::launcher
