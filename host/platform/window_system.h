// What the window thread needs of the window system beyond SDL 1.2's portable calls: starting the video,
// sleeping until something arrives, centering, and the native window for dialogs. X11 in linux/, the Win32
// window of SDL's windib driver in windows/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zok::platform {

class WindowSystem {
 public:
  WindowSystem();
  ~WindowSystem();
  WindowSystem(const WindowSystem&) = delete;
  WindowSystem& operator=(const WindowSystem&) = delete;

  // Window thread, once: SDL_Init for video, lock keys as plain keys. An error text when no window can be
  // had. `on_lost` runs on the window thread if the connection to the window system breaks; the process
  // then ends with status 0 as soon as it returns.
  std::string start_video(std::function<void()> on_lost);
  // Window thread, right before and right after SDL_SetVideoMode. Where SDL can be told where to put the
  // window it shows (windib), a mode that is `centered` comes up with its client area of `width` x
  // `height` in the middle of the desktop, so that center() after it has nothing left to do.
  void before_mode_set(int width, int height, bool centered);
  void after_mode_set();
  // Window thread, after the first video mode: learns the window SDL made.
  void window_created();
  // Window thread, after each new video mode: brings SDL's view of the keyboard up to date where the
  // mode change left it behind.
  void mode_changed();
  // Window thread, after SDL_WM_SetIcon: the window shows the new icon from now on, also where SDL changes
  // only the icon of windows made later.
  void icon_changed();
  // Window thread: puts the client area, `width` x `height` pixels, in the middle of the desktop.
  void center(int width, int height);
  // Window thread: fetches what the window system had sent before now, so that the next poll sees it.
  void sync();
  // Window thread: sleeps until wake(), until the window has input (when `window_input`; otherwise until
  // it must be repainted), or for at most `timeout_ms`.
  void wait(int timeout_ms, bool window_input);
  // Window thread, while the window is not read: takes the window system's requests to repaint it and
  // leaves every other event where it is, for the next read. True when the caller must draw the window
  // again from its last frame (on Windows, SDL's window procedure repaints it itself).
  bool take_exposes();
  // Any thread, also a signal handler.
  void wake() const;
  // What wake() signals, for a fault handler that must do it itself: an eventfd's number on Linux, an event
  // HANDLE on Windows.
  std::intptr_t wake_object() const;
  // True once for each SIGTERM, SIGINT or SIGHUP received since the last call (never on Windows, where a
  // close arrives as SDL's quit event).
  bool take_stop_signal();
  // The window's native id, for dialogs that belong to it (an X11 window id, an HWND); 0 before it exists.
  std::uintptr_t native_window() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zok::platform
