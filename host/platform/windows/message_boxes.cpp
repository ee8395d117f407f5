#include "host/platform/windows/message_boxes.h"

#include <windows.h>

namespace zok::platform {
namespace {

// What the timer of the box on this thread looks at: MessageBoxA runs its own message loop, which
// dispatches the thread's timers too.
struct Watch {
  const std::atomic<bool>* stop = nullptr;
  int cancel = 0;
};
thread_local Watch t_watch;

BOOL CALLBACK end_box(HWND window, LPARAM cancel) {
  char cls[16] = {};
  GetClassNameA(window, cls, sizeof cls);
  // The box is the thread's dialog window; it closes with the answer a click on `cancel` would give.
  if (lstrcmpA(cls, "#32770") == 0) EndDialog(window, static_cast<INT_PTR>(cancel));
  return TRUE;
}

void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
  if (t_watch.stop && t_watch.stop->load())
    EnumThreadWindows(GetCurrentThreadId(), end_box, static_cast<LPARAM>(t_watch.cancel));
}

}  // namespace

int WindowsMessageBoxes::show(const std::string& caption, const std::string& text, unsigned type,
                              int cancel) {
  UINT_PTR timer = 0;
  if (stop_) {
    t_watch = Watch{stop_, cancel};
    timer = SetTimer(nullptr, 0, 100, on_tick);
  }
  const int answer = MessageBoxA(nullptr, text.c_str(), caption.c_str(), type | MB_SYSTEMMODAL);
  if (timer) KillTimer(nullptr, timer);
  t_watch = Watch{};
  return answer;
}

bool WindowsMessageBoxes::ask_yes_no(const std::string& caption, const std::string& text) {
  return show(caption, text, MB_YESNO, IDNO) == IDYES;
}

void WindowsMessageBoxes::tell(const std::string& caption, const std::string& text) {
  show(caption, text, MB_OK, IDOK);
}

}  // namespace zok::platform
