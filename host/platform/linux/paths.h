// How the reporter's Windows-style paths land on Linux.
//
// A backslash is a path separator. A path that begins with a single backslash names a file in the root
// folder of the drive, and the drive is the filesystem (mount) that holds the working directory: the
// longest mount point in /proc/self/mountinfo that contains the working directory's real path. So a bind
// mount of a folder onto itself makes that folder a drive of its own. native_path() of host/platform/paths.h
// maps a text that way: backslashes become slashes, and a leading single backslash becomes the drive root.
#pragma once

#include <string>
#include <string_view>

#include "host/platform/paths.h"

namespace zok::platform {

// The mount point that holds the working directory ("/" when nothing better is known).
std::string drive_root();

// Longest mount point of `mountinfo` (the text of /proc/self/mountinfo) that contains `real_path`.
std::string mount_point_for(std::string_view mountinfo, std::string_view real_path);

}  // namespace zok::platform
