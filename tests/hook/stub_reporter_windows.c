/* Stand-in for zokcrash.exe: records how it was started into the folder ZOK_HOOK_TEST_OUT (its pid appended
 * to "starts"; start.PID.cwd, .cmdline, .env, .console and .handles, then start.PID.done), then stays until
 * the test creates ZOK_HOOK_TEST_OUT\release, so that the test can see it outlive the program that started
 * it. */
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

/* What a standard handle is: "none", or the kind of object it names. */
static const wchar_t* kind_of(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) return L"none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return L"file";
    case FILE_TYPE_PIPE:
      return L"pipe";
    case FILE_TYPE_CHAR:
      return L"console";
    default:
      return GetLastError() == NO_ERROR ? L"other" : L"none";
  }
}

/* With ZOK_HOOK_TEST_RESTARTS set, does what the real reporter does at its end, at once: starts crasher.exe
 * from its own folder with the environment it was given, without waiting, and exits. The restarted program's
 * standard error goes to ZOK_HOOK_TEST_OUT\restarted.err; a file ZOK_HOOK_TEST_OUT\release stops the
 * restarts. */
static int restart(void) {
  wchar_t release[MAX_PATH * 2];
  _snwprintf(release, sizeof release / sizeof release[0], L"%ls\\release", out);
  if (GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) return 0;
  wchar_t err_path[MAX_PATH * 2];
  _snwprintf(err_path, sizeof err_path / sizeof err_path[0], L"%ls\\restarted.err", out);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE err = CreateFileW(err_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err;
  wchar_t command[] = L"crasher.exe - null_write";
  PROCESS_INFORMATION process;
  if (CreateProcessW(L"crasher.exe", command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(err);
  return 0;
}

int main(void) {
  const DWORD n = GetEnvironmentVariableW(L"ZOK_HOOK_TEST_OUT", out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  /* Asked before anything else can change it: a process that has a console cannot make another. */
  const wchar_t* console = GetConsoleWindow() != NULL ? L"attached" : L"none";
  wchar_t handles[64];
  _snwprintf(handles, sizeof handles / sizeof handles[0], L"%ls %ls %ls", kind_of(STD_INPUT_HANDLE),
             kind_of(STD_OUTPUT_HANDLE), kind_of(STD_ERROR_HANDLE));

  wchar_t line[32];
  _snwprintf(line, sizeof line / sizeof line[0], L"%lu\n", GetCurrentProcessId());
  write_utf8(L"starts", line, OPEN_ALWAYS);
  static wchar_t text[32768];
  GetCurrentDirectoryW(sizeof text / sizeof text[0], text);
  record(L"cwd", text);
  record(L"cmdline", GetCommandLineW());
  record(L"console", console);
  record(L"handles", handles);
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
  if (GetEnvironmentVariableW(L"ZOK_HOOK_TEST_RESTARTS", NULL, 0) > 0) return restart();

  wchar_t release[MAX_PATH * 2];
  _snwprintf(release, sizeof release / sizeof release[0], L"%ls\\release", out);
  for (int i = 0; i < 3000 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(20);
  return 0;
}
