#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "host/inputs/input_file.h"
#include "host/inputs/loaders.h"
#include "host/platform/sdl_image.h"
#include "host/status.h"

namespace zok {
namespace {

bool starts_as_bmp(SDL_RWops* in) {
  char magic[2] = {};
  const bool bmp = SDL_RWread(in, magic, 1, 2) == 2 && magic[0] == 'B' && magic[1] == 'M';
  SDL_RWseek(in, 0, RW_SEEK_SET);
  return bmp;
}

// The name's extension, which SDL_image needs to tell the formats that have no magic number.
std::string extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  return path.substr(dot + 1);
}

// SDL_image, for every picture SDL itself cannot read: other formats and the BMP variants SDL 1.2 leaves
// out (run-length encoded ones, for one).
SDL_Surface* load_with_sdl_image(SDL_RWops* in, const std::string& type) {
  const platform::SdlImageLoad load = platform::sdl_image_loader();
  if (!load || SDL_RWseek(in, 0, RW_SEEK_SET) != 0) return nullptr;
  std::string hint = type;
  return load(in, 0, hint.data());
}

}  // namespace

std::optional<Image> load_picture(const std::string& path, const Palette& palette) {
  std::unique_ptr<SDL_RWops, void (*)(SDL_RWops*)> in(open_input_stream(path),
                                                      [](SDL_RWops* rw) { SDL_RWclose(rw); });
  if (!in) return std::nullopt;
  // The logo is a BMP: SDL reads those without loading SDL_image and the image libraries behind it.
  SDL_Surface* s = starts_as_bmp(in.get()) ? SDL_LoadBMP_RW(in.get(), 0) : nullptr;
  if (!s) s = load_with_sdl_image(in.get(), extension(path));
  if (!s) return std::nullopt;
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> guard(s, SDL_FreeSurface);
  // A file cut short inside its header can still give a surface, of 0 bits per pixel and pitch 0.
  const int bpp = s->format->BytesPerPixel;
  // A surface packed below a byte per pixel (which a damaged header can give) would be read past its rows.
  if (s->w <= 0 || s->h <= 0 || bpp < 1 || bpp > 4 || !s->pixels || s->format->BitsPerPixel < 8 ||
      s->pitch < s->w * bpp)
    return std::nullopt;
  Image img;
  img.width = s->w;
  img.height = s->h;
  img.palette = palette;
  try {
    img.pixels.resize(static_cast<std::size_t>(s->w) * s->h);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kImage};
  }
  if (SDL_LockSurface(s) != 0) return std::nullopt;
  // Searching the palette is the costly part. An indexed picture has at most 256 colours: each is mapped
  // once. Others repeat few colours in a row: the last mapping is remembered.
  int mapped[256];
  std::fill(std::begin(mapped), std::end(mapped), -1);
  Uint32 last_raw = 0;
  int last_index = -1;
  for (int y = 0; y < s->h && bpp == 1; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
    std::uint8_t* to = img.pixels.data() + static_cast<std::size_t>(y) * s->w;
    for (int x = 0; x < s->w; ++x) {
      int& m = mapped[row[x]];
      if (m < 0) {
        Uint8 r, g, b;
        SDL_GetRGB(row[x], s->format, &r, &g, &b);
        m = nearest_in(palette, r, g, b);
      }
      to[x] = static_cast<std::uint8_t>(m);
    }
  }
  for (int y = 0; y < s->h && bpp > 1; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
    for (int x = 0; x < s->w; ++x) {
      const std::uint8_t* p = row + x * bpp;
      Uint32 raw = 0;
      switch (bpp) {
        case 2: {
          Uint16 v;
          std::memcpy(&v, p, 2);
          raw = v;
          break;
        }
        case 3:
          raw = p[0] | (p[1] << 8) | (p[2] << 16);
          break;
        default:
          std::memcpy(&raw, p, 4);
          break;
      }
      if (last_index < 0 || raw != last_raw) {
        Uint8 r, g, b;
        SDL_GetRGB(raw, s->format, &r, &g, &b);
        last_index = nearest_in(palette, r, g, b);
        last_raw = raw;
      }
      img.pixels[static_cast<std::size_t>(y) * s->w + x] = static_cast<std::uint8_t>(last_index);
    }
  }
  SDL_UnlockSurface(s);
  return img;
}

}  // namespace zok
