#include "host/platform/window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/platform/plain_lock_keys.h"
#include "host/platform/windows/window_placement.h"

namespace zok::platform {

namespace {

// An empty value removes the variable.
void set_variable(const char* name, const char* value) {
  _putenv_s(name, value ? value : "");
}

constexpr const char* kWindowPosition = "SDL_VIDEO_WINDOW_POS";

HWND sdl_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWMInfo(&info) > 0 ? info.window : nullptr;
}

}  // namespace

struct WindowSystem::State {
  HANDLE wake = nullptr;
  // Set by wake() until the window thread's next wait has returned: a wake while one is pending needs no
  // SetEvent of its own, which under Wine is a call to the wine server (each print of the start-up wakes).
  std::atomic<bool> wake_pending{false};
  bool position_set = false;
  std::optional<std::string> saved_position;
  std::atomic<std::uintptr_t> window{0};
};

WindowSystem::WindowSystem() : state_(std::make_unique<State>()) {
  // Auto-reset: one wait consumes however many wakes came before it.
  state_->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

WindowSystem::~WindowSystem() {
  if (state_->wake) CloseHandle(state_->wake);
}

std::string WindowSystem::start_video(std::function<void()>) {
  // Without SDLmain SDL does not know the module that owns its window class.
  SDL_SetModuleHandle(GetModuleHandleA(nullptr));
  if (!init_video_with_plain_lock_keys(set_variable))
    return std::string("cannot start SDL's video: ") + SDL_GetError();
  return "";
}

void WindowSystem::before_mode_set(int width, int height, bool centered) {
  if (!centered) return;
  RECT desktop;
  if (!GetWindowRect(GetDesktopWindow(), &desktop)) return;
  // windib takes this as the client area's top-left corner for the window it shows.
  const POINT at = centered_client_position(desktop, width, height);
  const std::string position = std::to_string(at.x) + "," + std::to_string(at.y);
  const char* old = std::getenv(kWindowPosition);
  state_->saved_position = old ? std::optional<std::string>(old) : std::nullopt;
  state_->position_set = true;
  set_variable(kWindowPosition, position.c_str());
}

void WindowSystem::after_mode_set() {
  // Only SDL's mode set reads it: the programs the reporter starts get the variable as it was.
  if (!state_->position_set) return;
  state_->position_set = false;
  set_variable(kWindowPosition, state_->saved_position ? state_->saved_position->c_str() : nullptr);
}

void WindowSystem::window_created() {
  state_->window.store(reinterpret_cast<std::uintptr_t>(sdl_window()));
}

void WindowSystem::mode_changed() {}

void WindowSystem::icon_changed() {
  // SDL_WM_SetIcon sets the icon of SDL's window class, which a window that exists already does not always
  // take up (under Wine its title bar kept the default icon in about one run in ten): the window is given
  // the class's icon itself, in both sizes. SDL keeps the icon until it sets another or quits.
  HWND w = sdl_window();
  if (!w) return;
  const LONG_PTR icon = static_cast<LONG_PTR>(GetClassLongPtrA(w, GCLP_HICON));
  if (!icon) return;
  SendMessageA(w, WM_SETICON, ICON_BIG, icon);
  SendMessageA(w, WM_SETICON, ICON_SMALL, icon);
}

void WindowSystem::center(int, int) {
  // windib sizes the frame around a client area of the video mode's size: the client area is what moves.
  if (HWND w = sdl_window()) center_window(w);
}

void WindowSystem::sync() {
  // Messages sent while the window was not read wait in this thread's queue; the next poll takes them.
}

bool WindowSystem::take_exposes() {
  // Only the paints: SDL's window procedure draws the window from the last frame it was given. Keys and the
  // close stay queued for the next poll. Each paint validates the window, so the loop ends; the bound is
  // for a window procedure that does not.
  MSG paint;
  for (int i = 0; i < 16 && PeekMessageA(&paint, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
    DispatchMessageA(&paint);
  return false;
}

void WindowSystem::wait(int timeout_ms, bool window_input) {
  if (!window_input) {
    // The window is not read, yet its thread looks at the queue at least every kQueueLookMs: Windows takes
    // a window whose thread has not looked for 5 s as hung (ghosts it and offers to end the program).
    // Looking leaves every message where it is, for the next poll to take. Wine also puts what was drawn on
    // the screen only when the thread looks: the last frame before a freeze would otherwise stay unshown.
    // A repaint wakes the thread, for take_exposes.
    constexpr DWORD kQueueLookMs = 1000;
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
      MSG unread;
      PeekMessageA(&unread, nullptr, 0, 0, PM_NOREMOVE);
      const ULONGLONG now = GetTickCount64();
      if (now >= until) return;
      const DWORD slice = static_cast<DWORD>(until - now < kQueueLookMs ? until - now : kQueueLookMs);
      if (MsgWaitForMultipleObjectsEx(1, &state_->wake, slice, QS_PAINT, MWMO_INPUTAVAILABLE) !=
          WAIT_TIMEOUT) {
        // As below: a wake from now on signals again (one more SetEvent after a repaint's return is
        // harmless).
        state_->wake_pending.store(false);
        return;
      }
    }
  }
  // windib's window belongs to this thread, the one that set the video mode: its messages come to this
  // thread's queue. MWMO_INPUTAVAILABLE: also for messages that arrived before and are still unread.
  MsgWaitForMultipleObjectsEx(1, &state_->wake, static_cast<DWORD>(timeout_ms), QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
  // Before the caller looks at what there is to do: a wake from now on signals again.
  state_->wake_pending.store(false);
}

void WindowSystem::wake() const {
  if (state_->wake && !state_->wake_pending.exchange(true)) SetEvent(state_->wake);
}

std::intptr_t WindowSystem::wake_object() const {
  return reinterpret_cast<std::intptr_t>(state_->wake);
}

bool WindowSystem::take_stop_signal() {
  return false;
}

std::uintptr_t WindowSystem::native_window() const {
  return state_->window.load();
}

}  // namespace zok::platform
