#include "host/platform/sdl_image.h"

#include <SDL_image.h>

namespace zok::platform {

SdlImageLoad sdl_image_loader() {
  // The Windows build links it in: a DLL beside the exe would be one more file to ship.
  return IMG_LoadTyped_RW;
}

}  // namespace zok::platform
