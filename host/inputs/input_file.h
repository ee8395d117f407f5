// The logo and the console font read through a descriptor that was checked when it was opened, so that
// the file checked is the file read and nothing waits on a FIFO or a device.
#pragma once

#include <SDL.h>

#include <string>

namespace zok {

// An SDL stream over the regular file at `path`, owning its descriptor; null when the file cannot be
// opened or is not a regular file.
SDL_RWops* open_input_stream(const std::string& path);

}  // namespace zok
