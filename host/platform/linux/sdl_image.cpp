/*
 * Finds SDL_image's typed loader on the first call and keeps it for later ones.
 */
#include "host/platform/sdl_image.h"

#include "host/runtime_library.h"

namespace zok::platform {

SdlImageLoad sdl_image_loader() {
  static const SdlImageLoad load = [] {
    // Static, so the library object outlives this lambda.
    static const RuntimeLibrary library("libSDL_image-1.2.so.0");
    SdlImageLoad f = nullptr;
    library.find(f, "IMG_LoadTyped_RW");
    return f;
  }();
  return load;
}

}  // namespace zok::platform
