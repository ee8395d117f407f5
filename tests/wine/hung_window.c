/* IsHungAppWindow from inside the prefix, and a window that does read as hung to prove the check can fail.
 * usage: hung_window freeze CAPTION   shows a window, reads its queue for a second, then never again
 *        hung_window check CAPTION    exit status 0: the window is not taken as hung, 1: it is, 2: no such
 *                                     window within ten seconds */
#include <string.h>
#include <windows.h>

static int freeze(const char* caption) {
  WNDCLASSA wc = {0};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "zok_hung_window";
  if (!RegisterClassA(&wc)) return 3;
  HWND w = CreateWindowA(wc.lpszClassName, caption, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, NULL,
                         NULL, wc.hInstance, NULL);
  if (!w) return 3;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 1000;) {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(10);
  }
  Sleep(120000);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 4;
  if (strcmp(argv[1], "freeze") == 0) return freeze(argv[2]);
  HWND w = NULL;
  for (int waited = 0; !w && waited < 10000; waited += 20) {
    w = FindWindowA(NULL, argv[2]);
    if (!w) Sleep(20);
  }
  if (!w) return 2;
  return IsHungAppWindow(w) ? 1 : 0;
}
