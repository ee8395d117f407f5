// SDL_image's loader of pictures SDL cannot read itself, as each platform has it: linked into the Windows
// build, opened at run time on Linux (where a missing library leaves the reporter without those formats).
#pragma once

#include <SDL.h>

namespace zok::platform {

using SdlImageLoad = SDL_Surface* (*)(SDL_RWops*, int, char*);

// IMG_LoadTyped_RW, or null when SDL_image cannot be had.
SdlImageLoad sdl_image_loader();

}  // namespace zok::platform
