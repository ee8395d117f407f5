// On Windows the reporter's paths are the system's own: "\zoklog.txt" is the root of the current drive as
// Windows resolves it, so the mapping is the identity.
#include "host/platform/paths.h"

namespace zok::platform {

std::string native_path(std::string_view text) {
  return std::string(text);
}

}  // namespace zok::platform
