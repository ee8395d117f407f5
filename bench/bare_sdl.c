/* The least an SDL 1.2 program can do to put up a notice screen: one 640x480x8 window, one frame with
 * white where the reporter's "Press [ENTER] to continue ... " prompt is (row 27, columns 25 to 54 of
 * 8x16 cells), then wait for a key or a close. It is the yardstick for the reporter's time to first frame,
 * its idle cost and its memory. */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
/* Started as the reporter is, without SDLmain: SDL only needs to know the module of its window class. */
#include <windows.h>
#undef main
#else
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#endif

/* The reporter's phase marks (host/platform/phase_marks.h), for bench/run -p: "NAME NANOSECONDS" lines
 * appended to the file ZOK_PHASE_LOG names, on CLOCK_MONOTONIC_RAW (the performance counter under Wine). */
static void mark_phase(const char* name) {
  static int opened = 0;
  char line[96];
  long long ns;
#ifdef _WIN32
  static HANDLE log = INVALID_HANDLE_VALUE;
  LARGE_INTEGER count, frequency;
  DWORD written;
  int n;
  if (!opened) {
    const char* path = getenv("ZOK_PHASE_LOG");
    opened = 1;
    if (path && *path)
      log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, NULL);
  }
  if (log == INVALID_HANDLE_VALUE) return;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  ns = count.QuadPart / frequency.QuadPart * 1000000000LL +
       count.QuadPart % frequency.QuadPart * 1000000000LL / frequency.QuadPart;
  n = snprintf(line, sizeof line, "%s %lld\n", name, ns);
  if (n > 0) WriteFile(log, line, (DWORD)n, &written, NULL);
#else
  static int fd = -1;
  struct timespec ts;
  int n;
  if (!opened) {
    const char* path = getenv("ZOK_PHASE_LOG");
    opened = 1;
    if (path && *path) fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  ns = (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
  n = snprintf(line, sizeof line, "%s %lld\n", name, ns);
  if (n > 0 && write(fd, line, (size_t)n) < 0) return;
#endif
}

enum { kWidth = 640, kHeight = 480, kWhite = 15 };

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  mark_phase("main");
#ifdef _WIN32
  SDL_SetModuleHandle(GetModuleHandleA(NULL));
#endif
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  mark_phase("sdl_init");
  SDL_WM_SetCaption("Bare SDL notice", "Bare SDL notice");
  SDL_Surface* screen = SDL_SetVideoMode(kWidth, kHeight, 8, SDL_SWSURFACE | SDL_HWPALETTE);
  if (!screen) {
    SDL_Quit();
    return 1;
  }
  mark_phase("mode_set");
  SDL_Color colors[256] = {{0, 0, 0, 0}};
  colors[kWhite] = (SDL_Color){255, 255, 255, 0};
  SDL_SetColors(screen, colors, 0, 256);

  SDL_Rect prompt = {(25 - 1) * 8, (27 - 1) * 16, 30 * 8, 16};
  SDL_FillRect(screen, NULL, 0);
  SDL_FillRect(screen, &prompt, kWhite);
  SDL_UpdateRect(screen, 0, 0, 0, 0);
  mark_phase("present");

  SDL_Event e;
  while (SDL_WaitEvent(&e)) {
    if (e.type == SDL_KEYDOWN || e.type == SDL_QUIT) break;
  }
  SDL_Quit();
  return 0;
}
