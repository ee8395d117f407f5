// The logo and the console font read through a descriptor that was checked when it was opened, so that
// the file checked is the file read and nothing waits on a FIFO or a device.
#pragma once

#include <SDL.h>

#include <string>

namespace zok {

// An SDL stream over the regular file at `path`; null when the file cannot be opened or is not a regular
// file. A file of a few megabytes at most is read into memory at once (SDL's loaders read a picture's
// colour table a byte at a time, FreeType a face in many small pieces, each a system call); a larger one
// is read through its descriptor, which the stream then owns, as SDL asks for it.
SDL_RWops* open_input_stream(const std::string& path);

}  // namespace zok
