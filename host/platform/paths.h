// The reporter's paths are Windows-style texts: "\zoklog.txt" names a file in the root folder of the drive
// that holds the working directory, and a backslash separates folders. Each platform turns such a text into
// a name its own file functions take.
#pragma once

#include <string>
#include <string_view>

namespace zok::platform {

// The platform's name for a Windows-style text. The empty text stays empty (and is refused by whoever
// opens it).
std::string native_path(std::string_view text);

}  // namespace zok::platform
