// Which program opens a document: the XDG default application for its type, found and started through GIO.
#pragma once

#include <string>

#include "host/platform/linux/spawn.h"

namespace zok::platform::shell {

// The document (or folder) at `path` in its default application; the process when GIO names one.
Launch open_document(const std::string& path, bool folder, const Start& start);

}  // namespace zok::platform::shell
