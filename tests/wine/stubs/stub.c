/* Stand-in for the text viewer (STUB_NAME "viewer") or for Z.O.K ("zok") under Wine. Records in the folder
 * ZOK_E2E_OUT (a Windows path) how it was started and, for the viewer, what the file it was given held at
 * that moment, then stays until STUB_NAME.release appears there (or the time limit passes) and marks its
 * end. N counts the starts: NAME.N.args, NAME.N.log, NAME.N.cwd, NAME.N.started, NAME.N.ended. The viewer
 * shows its file as a text viewer does, in a window titled "FILE - stub viewer" (a small one in the corner,
 * off the reporter's window), so that a wait for the document's window ends with it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef STUB_NAME
#error STUB_NAME must be given
#endif
#ifndef STUB_LIMIT_MS
#define STUB_LIMIT_MS 120000
#endif

static char out_dir[MAX_PATH];

static void name_of(char* buf, size_t size, int n, const char* what) {
  if (n > 0)
    snprintf(buf, size, "%s\\%s.%d.%s", out_dir, STUB_NAME, n, what);
  else
    snprintf(buf, size, "%s\\%s.%s", out_dir, STUB_NAME, what);
}

static int exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

static void write_file(const char* path, const char* bytes, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fwrite(bytes, 1, size, f);
  fclose(f);
}

static void copy_file(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (!in) return;
  FILE* out = fopen(to, "wb");
  if (out) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    fclose(out);
  }
  fclose(in);
}

int main(int argc, char** argv) {
  const DWORD got = GetEnvironmentVariableA("ZOK_E2E_OUT", out_dir, sizeof out_dir);
  if (got == 0 || got >= sizeof out_dir) return 2;
  char path[MAX_PATH + 64];
  int n = 1;
  for (;; ++n) {
    name_of(path, sizeof path, n, "args");
    /* CREATE_NEW claims the number, so that two starts at once never share one. */
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
      for (int i = 1; i < argc; ++i) {
        DWORD written;
        WriteFile(h, argv[i], (DWORD)strlen(argv[i]), &written, NULL);
        WriteFile(h, "\n", 1, &written, NULL);
      }
      CloseHandle(h);
      break;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || n > 1000) return 3;
  }
  if (argc > 1) {
    name_of(path, sizeof path, n, "log");
    copy_file(argv[1], path);
  }
  /* In UTF-8: a folder may have a name the ANSI code page cannot spell. */
  wchar_t wide_cwd[MAX_PATH];
  char cwd[4 * MAX_PATH];
  const DWORD wide_len = GetCurrentDirectoryW(MAX_PATH, wide_cwd);
  const int cwd_len =
      wide_len > 0 && wide_len < MAX_PATH
          ? WideCharToMultiByte(CP_UTF8, 0, wide_cwd, (int)wide_len, cwd, sizeof cwd, NULL, NULL)
          : 0;
  name_of(path, sizeof path, n, "cwd");
  write_file(path, cwd, cwd_len > 0 ? (size_t)cwd_len : 0);
  HWND window = NULL;
  if (argc > 1 && strcmp(STUB_NAME, "viewer") == 0) {
    const char* file = strrchr(argv[1], '\\') ? strrchr(argv[1], '\\') + 1 : argv[1];
    char title[MAX_PATH + 32];
    snprintf(title, sizeof title, "%s - stub viewer", file);
    /* Shown without taking the focus: keys typed in the tests go to the reporter's window. */
    window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", title, WS_POPUP, 0, 0, 8, 8, NULL,
                             NULL, NULL, NULL);
    if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
  }
  name_of(path, sizeof path, n, "started");
  write_file(path, "", 0);

  char release[MAX_PATH + 64];
  name_of(release, sizeof release, 0, "release");
  for (DWORD waited = 0; !exists(release) && waited < STUB_LIMIT_MS; waited += 50) {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(50);
  }
  if (window) DestroyWindow(window);
  name_of(path, sizeof path, n, "ended");
  write_file(path, "", 0);
  return 0;
}
