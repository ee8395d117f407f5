/* The least an SDL 1.2 program can do to put up a notice screen: one 640x480x8 window, one frame with
 * white where the reporter's "Press [ENTER] to continue ... " prompt is (row 27, columns 25 to 54 of
 * 8x16 cells), then wait for a key or a close. It is the yardstick for the reporter's time to first frame,
 * its idle cost and its memory. */
#include <SDL.h>
#ifdef _WIN32
/* Started as the reporter is, without SDLmain: SDL only needs to know the module of its window class. */
#include <windows.h>
#undef main
#endif

enum { kWidth = 640, kHeight = 480, kWhite = 15 };

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
#ifdef _WIN32
  SDL_SetModuleHandle(GetModuleHandleA(NULL));
#endif
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_WM_SetCaption("Bare SDL notice", "Bare SDL notice");
  SDL_Surface* screen = SDL_SetVideoMode(kWidth, kHeight, 8, SDL_SWSURFACE | SDL_HWPALETTE);
  if (!screen) {
    SDL_Quit();
    return 1;
  }
  SDL_Color colors[256] = {{0, 0, 0, 0}};
  colors[kWhite] = (SDL_Color){255, 255, 255, 0};
  SDL_SetColors(screen, colors, 0, 256);

  SDL_Rect prompt = {(25 - 1) * 8, (27 - 1) * 16, 30 * 8, 16};
  SDL_FillRect(screen, NULL, 0);
  SDL_FillRect(screen, &prompt, kWhite);
  SDL_UpdateRect(screen, 0, 0, 0, 0);

  SDL_Event e;
  while (SDL_WaitEvent(&e)) {
    if (e.type == SDL_KEYDOWN || e.type == SDL_QUIT) break;
  }
  SDL_Quit();
  return 0;
}
