/* A single-instance text editor, as the editors people use behave, for the viewer wait under Wine.
 *
 *   editor [-multiInst] [-nosession] [--wait] [FILE]
 *   editor --launch PROGRAM [ARGS...]   starts PROGRAM with ARGS and exits at once
 *   editor --no-window [FILE]           exits at once and shows nothing
 *
 * The first copy becomes the instance: a window titled with the editor's name. A later copy given a FILE
 * hands it to the instance by WM_COPYDATA and exits. -multiInst opens the FILE in a process of its own,
 * which ends when its window is closed. --wait hands the FILE over (starting an instance first when none
 * runs) and waits until that document's window has closed. Each document gets a window titled
 * "FILE - EDITOR". Started as Code.exe with ELECTRON_RUN_AS_NODE=1 on ...\cli.js, the script's name is
 * passed over, as VS Code's command-line script is run.
 *
 * EDITOR is the program's name without ".exe"; subl.exe belongs to the sublime_text instance beside it.
 * Each start is recorded in ZOK_E2E_OUT (when set) as editor.N.args: the program's name, then its
 * arguments, then "ELECTRON_RUN_AS_NODE=" and that variable's value, one a line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
/* CommandLineToArgvW; shellapi.h needs windows.h first. */
#include <shellapi.h>

#define DOCUMENT_CLASS L"zok_editor_document"
#define OPEN_DOCUMENT 0x5a4f4b

static wchar_t editor[MAX_PATH];
static wchar_t instance_class[MAX_PATH + 32];
static int documents;
static int is_instance;

static void record_start(int argc, wchar_t** argv) {
  wchar_t out[MAX_PATH];
  const DWORD got = GetEnvironmentVariableW(L"ZOK_E2E_OUT", out, MAX_PATH);
  if (got == 0 || got >= MAX_PATH) return;
  for (int n = 1; n < 1000; ++n) {
    wchar_t path[MAX_PATH + 64];
    swprintf(path, MAX_PATH + 64, L"%ls\\editor.%d.args", out, n);
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return;
    }
    wchar_t node[64] = L"";
    GetEnvironmentVariableW(L"ELECTRON_RUN_AS_NODE", node, 64);
    for (int i = 0; i <= argc; ++i) {
      wchar_t line[4 * MAX_PATH];
      if (i == 0)
        swprintf(line, 4 * MAX_PATH, L"%ls\n", editor);
      else if (i < argc)
        swprintf(line, 4 * MAX_PATH, L"%ls\n", argv[i]);
      else
        swprintf(line, 4 * MAX_PATH, L"ELECTRON_RUN_AS_NODE=%ls\n", node);
      char utf8[16 * MAX_PATH];
      const int len = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
      DWORD written;
      if (len > 1) WriteFile(h, utf8, (DWORD)(len - 1), &written, NULL);
    }
    CloseHandle(h);
    return;
  }
}

static LRESULT CALLBACK document_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY && --documents == 0 && !is_instance) PostQuitMessage(0);
  return DefWindowProcW(w, msg, wp, lp);
}

static HWND open_document(const wchar_t* file) {
  wchar_t title[2 * MAX_PATH];
  swprintf(title, 2 * MAX_PATH, L"%ls - %ls", file, editor);
  HWND w = CreateWindowExW(0, DOCUMENT_CLASS, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                           CW_USEDEFAULT, 320, 200, NULL, NULL, GetModuleHandleW(NULL), NULL);
  if (w) ++documents;
  return w;
}

static LRESULT CALLBACK instance_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const COPYDATASTRUCT* data = (const COPYDATASTRUCT*)lp;
    if (data->dwData != OPEN_DOCUMENT || data->cbData < sizeof(wchar_t)) return 0;
    wchar_t file[2 * MAX_PATH];
    const size_t n =
        data->cbData / sizeof(wchar_t) < 2 * MAX_PATH ? data->cbData / sizeof(wchar_t) : 2 * MAX_PATH;
    wmemcpy(file, (const wchar_t*)data->lpData, n);
    file[n - 1] = 0;
    return (LRESULT)open_document(file);
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, msg, wp, lp);
}

static int run_messages(void) {
  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

/* The instance's document window for FILE, or NULL when no instance took it. */
static HWND hand_over(HWND instance, const wchar_t* file) {
  COPYDATASTRUCT data = {OPEN_DOCUMENT, (DWORD)((wcslen(file) + 1) * sizeof(wchar_t)), (void*)file};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(instance, WM_COPYDATA, 0, (LPARAM)&data, SMTO_ABORTIFHUNG, 10000, &result))
    return NULL;
  return (HWND)result;
}

static int launch(int argc, wchar_t** argv, int first) {
  wchar_t line[8 * MAX_PATH] = L"";
  for (int i = first; i < argc; ++i) {
    if (i > first) wcscat(line, L" ");
    wcscat(line, L"\"");
    wcscat(line, argv[i]);
    wcscat(line, L"\"");
  }
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 3;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

/* Starts this program again with no arguments, as the instance, and returns its window. */
static HWND start_instance(void) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(NULL, self, MAX_PATH);
  wchar_t* slash = wcsrchr(self, L'\\');
  if (slash && _wcsicmp(slash + 1, L"subl.exe") == 0) wcscpy(slash + 1, L"sublime_text.exe");
  wchar_t line[MAX_PATH + 2];
  swprintf(line, MAX_PATH + 2, L"\"%ls\"", self);
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  /* Without the script host's variable: the instance is the program itself. */
  SetEnvironmentVariableW(L"ELECTRON_RUN_AS_NODE", NULL);
  if (!CreateProcessW(self, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int waited = 0; waited < 20000; waited += 20) {
    HWND w = FindWindowW(instance_class, NULL);
    if (w) return w;
    Sleep(20);
  }
  return NULL;
}

int WINAPI WinMain(HINSTANCE self, HINSTANCE prev, LPSTR cmd, int show) {
  (void)prev;
  (void)cmd;
  (void)show;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(NULL, path, MAX_PATH);
  const wchar_t* name = wcsrchr(path, L'\\') ? wcsrchr(path, L'\\') + 1 : path;
  wcsncpy(editor, name, MAX_PATH - 1);
  wchar_t* dot = wcsrchr(editor, L'.');
  if (dot && _wcsicmp(dot, L".exe") == 0) *dot = 0;
  record_start(argc, argv);
  if (_wcsicmp(editor, L"subl") == 0) wcscpy(editor, L"sublime_text");
  /* One instance per editor. */
  swprintf(instance_class, MAX_PATH + 32, L"zok_editor:%ls", editor);

  int multi = 0, wait = 0;
  const wchar_t* file = NULL;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* a = argv[i];
    if (wcscmp(a, L"--launch") == 0) return launch(argc, argv, i + 1);
    if (wcscmp(a, L"--no-window") == 0) return 0;
    if (_wcsicmp(a, L"-multiInst") == 0) {
      multi = 1;
    } else if (wcscmp(a, L"--wait") == 0) {
      wait = 1;
    } else if (_wcsicmp(a, L"-nosession") == 0) {
    } else if (i == 1 && wcslen(a) > 6 && _wcsicmp(a + wcslen(a) - 6, L"cli.js") == 0) {
    } else {
      file = a;
    }
  }

  WNDCLASSW doc = {0};
  doc.lpfnWndProc = document_proc;
  doc.hInstance = self;
  doc.lpszClassName = DOCUMENT_CLASS;
  doc.hCursor = LoadCursor(NULL, IDC_ARROW);
  doc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  RegisterClassW(&doc);

  if (multi) {
    if (!file || !open_document(file)) return 4;
    return run_messages();
  }
  HWND instance = FindWindowW(instance_class, NULL);
  if (wait) {
    if (!file) return 5;
    if (!instance) instance = start_instance();
    HWND document = instance ? hand_over(instance, file) : NULL;
    if (!document) return 6;
    while (IsWindow(document)) Sleep(50);
    return 0;
  }
  if (instance) {
    if (file) hand_over(instance, file);
    return 0;
  }
  WNDCLASSW main = doc;
  main.lpfnWndProc = instance_proc;
  main.lpszClassName = instance_class;
  RegisterClassW(&main);
  is_instance = 1;
  if (!CreateWindowExW(0, instance_class, editor, WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                       CW_USEDEFAULT, 360, 240, NULL, NULL, self, NULL))
    return 7;
  if (file) open_document(file);
  return run_messages();
}
