// What a name on disk is found to be: its type in the MIME database, its first bytes, and so its kind.
#pragma once

#include <optional>
#include <string>

#include "host/launcher/process_launcher_internal.h"

namespace zok::platform::shell {

// The first bytes of a regular file, read without blocking; nullopt when what the name leads to now is not
// a regular file (it may have changed since it was looked at).
std::optional<std::string> read_head(const std::string& path);

// The reporter names its programs "zok.exe" and "zokcrash.exe"; on Linux they carry no ending.
std::string without_missing_exe(std::string path);

// The name's own type, which decides what a document is and which program opens it; `is_program` when it
// is one of the MIME database's program types.
std::string name_type(const std::string& path, bool* is_program);

}  // namespace zok::platform::shell

namespace zok::launcher {

// The facts of the file at `path` (the name's type from the MIME database, its first bytes read without
// blocking) and the kind they give.
FileKind examine(const std::string& path);

}  // namespace zok::launcher
