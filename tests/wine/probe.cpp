// A stand-in for the reporter with which the Wine scenario harness proves its own parts: the drive letter of
// its folder (it appends to "\zoklog.txt" from the folder of its exe and shows what the drive answered), the
// window read back cell by cell, keys, the close button, a message box answered, the viewer waited for and
// zok.exe started. The screen: "PROBE" on row 1 and the log's outcome on row 2 ("open 5", "write 112" or
// "written"), in colour 15. Enter asks "Unhandled Error #70": Yes goes on to the viewer and zok.exe, No ends
// with status 3; a closed window ends with 0.
#include <SDL.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/console/builtin_font.h"
#include "host/console/palette.h"

// The program starts at its own main, not through SDLmain (which would redirect stdout and stderr to files).
#undef main

namespace {

std::string append_to_log() {
  const HANDLE h = CreateFileA("\\zoklog.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "open " + std::to_string(GetLastError());
  static const char kLine[] = "probe\r\n";
  DWORD written = 0;
  const BOOL ok = WriteFile(h, kLine, sizeof kLine - 1, &written, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return "write " + std::to_string(error);
  return written == sizeof kLine - 1 ? "written" : "short " + std::to_string(written);
}

void draw_text(SDL_Surface* s, int row, const std::string& text) {
  SDL_LockSurface(s);
  auto* pixels = static_cast<Uint8*>(s->pixels);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto code = static_cast<unsigned char>(text[i]);
    for (int dy = 0; dy < 16; ++dy) {
      Uint8* line = pixels + ((row - 1) * 16 + dy) * s->pitch + i * 8;
      for (int dx = 0; dx < 8; ++dx) line[dx] = (zok::kBuiltinFont[code][dy] & (0x80 >> dx)) ? 15 : 0;
    }
  }
  SDL_UnlockSurface(s);
}

bool shell(const char* file, bool wait) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | (wait ? SEE_MASK_NOCLOSEPROCESS : 0);
  info.lpFile = file;
  info.nShow = SW_SHOW;
  if (!ShellExecuteExA(&info)) return false;
  if (wait && info.hProcess != nullptr) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
  }
  return true;
}

}  // namespace

int main(int, char**) {
  // The reporter's own start-up: its folder becomes the working directory, so "\" is that folder's drive.
  char exe[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return 2;
  *std::strrchr(exe, '\\') = '\0';
  SetCurrentDirectoryA(exe);
  const std::string outcome = append_to_log();

  SDL_SetModuleHandle(GetModuleHandleA(nullptr));
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 2;
  SDL_WM_SetCaption("zok probe", nullptr);
  SDL_Surface* screen = SDL_SetVideoMode(640, 480, 8, SDL_SWSURFACE | SDL_HWPALETTE);
  if (screen == nullptr) return 2;
  SDL_Color colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = {zok::kVgaPalette[i].r, zok::kVgaPalette[i].g, zok::kVgaPalette[i].b, 0};
  SDL_SetPalette(screen, SDL_LOGPAL | SDL_PHYSPAL, colors, 0, 256);
  SDL_FillRect(screen, nullptr, 0);
  draw_text(screen, 1, "PROBE");
  draw_text(screen, 2, outcome);
  SDL_UpdateRect(screen, 0, 0, 0, 0);

  SDL_Event event;
  for (;;) {
    if (!SDL_WaitEvent(&event) || event.type == SDL_QUIT) {
      SDL_Quit();
      return 0;
    }
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_RETURN) break;
    // A palette window may lose its picture behind another window: draw it again when shown.
    if (event.type == SDL_VIDEOEXPOSE) SDL_UpdateRect(screen, 0, 0, 0, 0);
  }
  const int answer = MessageBoxA(nullptr, "probe", "Unhandled Error #70", MB_YESNO | MB_ICONERROR);
  if (answer != IDYES) {
    SDL_Quit();
    return 3;
  }
  shell("\\zoklog.txt", true);
  shell("zok.exe", false);
  SDL_Quit();
  return 0;
}
