/* Stand-in for zokcrash.exe: records how it was started into the folder ZOK_HOOK_TEST_OUT (its pid appended
 * to "starts"; start.PID.cwd, .cmdline, .env and .console, then start.PID.done), then stays until the test
 * creates ZOK_HOOK_TEST_OUT\release, so that the test can see it outlive the program that started it. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static wchar_t out[MAX_PATH];

static void write_utf8(const wchar_t* name, const wchar_t* text, DWORD creation) {
  wchar_t path[MAX_PATH * 2];
  _snwprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", out, name);
  HANDLE file = CreateFileW(path, creation == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, creation, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  static char bytes[65536];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  DWORD written;
  if (n > 1) WriteFile(file, bytes, (DWORD)n - 1, &written, NULL);
  CloseHandle(file);
}

static void record(const wchar_t* what, const wchar_t* text) {
  wchar_t name[64];
  _snwprintf(name, sizeof name / sizeof name[0], L"start.%lu.%ls", GetCurrentProcessId(), what);
  write_utf8(name, text, CREATE_ALWAYS);
}

int main(void) {
  const DWORD n = GetEnvironmentVariableW(L"ZOK_HOOK_TEST_OUT", out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  /* Asked before anything else can change it: a process that has a console cannot make another. */
  const wchar_t* console = GetConsoleWindow() != NULL ? L"attached" : L"none";

  wchar_t line[32];
  _snwprintf(line, sizeof line / sizeof line[0], L"%lu\n", GetCurrentProcessId());
  write_utf8(L"starts", line, OPEN_ALWAYS);
  static wchar_t text[32768];
  GetCurrentDirectoryW(sizeof text / sizeof text[0], text);
  record(L"cwd", text);
  record(L"cmdline", GetCommandLineW());
  record(L"console", console);
  /* One variable a line. */
  wchar_t* block = GetEnvironmentStringsW();
  size_t used = 0;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    const size_t len = wcslen(e);
    if (used + len + 2 >= sizeof text / sizeof text[0]) break;
    memcpy(text + used, e, len * sizeof(wchar_t));
    used += len;
    text[used++] = L'\n';
  }
  text[used] = L'\0';
  FreeEnvironmentStringsW(block);
  record(L"env", text);
  record(L"done", L"");

  wchar_t release[MAX_PATH * 2];
  _snwprintf(release, sizeof release / sizeof release[0], L"%ls\\release", out);
  for (int i = 0; i < 3000 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
  return 0;
}
