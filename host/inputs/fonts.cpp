#include <SDL_ttf.h>

#include <algorithm>
#include <new>

#include "host/console/cp437.h"
#include "host/inputs/input_file.h"
#include "host/inputs/loaders.h"
#include "host/status.h"

namespace zok {
namespace {

// A face and the stream it reads its glyphs from, for as long as glyphs are rendered.
struct OpenFace {
  SDL_RWops* stream = nullptr;
  TTF_Font* face = nullptr;
  OpenFace() = default;
  OpenFace(const OpenFace&) = delete;
  OpenFace& operator=(const OpenFace&) = delete;
  ~OpenFace() {
    if (face) TTF_CloseFont(face);
    if (stream) SDL_RWclose(stream);
  }
};

}  // namespace

std::shared_ptr<const Font> load_ttf_font(const std::string& path, int size, bool monospace) {
  if (size <= 0 || size > 512 || path.empty()) return nullptr;
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  auto open = std::make_shared<OpenFace>();
  open->stream = open_input_stream(path);
  if (!open->stream) return nullptr;
  // The stream stays ours (freesrc 0): this SDL_ttf leaks a stream it was given on some of its failures.
  open->face = TTF_OpenFontRW(open->stream, 0, size);
  if (!open->face) return nullptr;
  TTF_Font* face = open->face;
  if (monospace && !TTF_FontFaceIsFixedWidth(face)) return nullptr;
  int minx, maxx, miny, maxy, advance;
  if (TTF_GlyphMetrics(face, ' ', &minx, &maxx, &miny, &maxy, &advance) != 0 || advance <= 0 || advance > 512)
    return nullptr;

  std::shared_ptr<Font> font;
  try {
    font = std::make_shared<Font>();
    font->cell_w = advance;
    font->cell_h = size;
    font->masks.assign(static_cast<std::size_t>(256) * advance * size, 0);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory{oom::kFont};
  }
  // Lines of the face's own height, centered in cells of `size` rows.
  const int top = (size - TTF_FontHeight(face)) / 2;
  font->rendered.assign(256, false);
  font->render = [open, top, size, advance](std::uint8_t ch, std::uint8_t* mask) {
    TTF_Font* face = open->face;
    const char32_t u = cp437_to_unicode(ch);
    if (ch == 0 || u > 0xFFFF || !TTF_GlyphIsProvided(face, static_cast<Uint16>(u))) return;
    const SDL_Color white{255, 255, 255, 0};
    // A one-character line, not TTF_RenderGlyph_Solid: that gives the glyph's bare bitmap, without its
    // place on the baseline, so every glyph would land in the top left corner of its cell.
    const Uint16 line[2] = {static_cast<Uint16>(u), 0};
    SDL_Surface* g = TTF_RenderUNICODE_Solid(face, line, white);
    if (!g) return;
    // A glyph reaching left of its origin widens the line by that much on the left.
    int gminx = 0, gmaxx, gminy, gmaxy, gadvance;
    TTF_GlyphMetrics(face, static_cast<Uint16>(u), &gminx, &gmaxx, &gminy, &gmaxy, &gadvance);
    const int left = std::min(gminx, 0);
    if (SDL_LockSurface(g) == 0) {
      for (int y = 0; y < g->h; ++y) {
        const int cy = y + top;
        if (cy < 0 || cy >= size) continue;
        const auto* src = static_cast<const std::uint8_t*>(g->pixels) + y * g->pitch;
        for (int x = 0; x < g->w; ++x) {
          const int cx = x + left;
          if (src[x] && cx >= 0 && cx < advance) mask[cy * advance + cx] = 1;
        }
      }
      SDL_UnlockSurface(g);
    }
    SDL_FreeSurface(g);
  };
  return font;
}

}  // namespace zok
