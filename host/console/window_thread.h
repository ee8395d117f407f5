// The SDL window: owned by the main thread, which set the video mode. It presents the shared screen when it
// changed, turns key events into keys and the two request flags, and runs what the script thread asks of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/console/console_window.h"
#include "host/console/key_repeat.h"
#include "host/console/keys.h"
#include "host/platform/window_system.h"

struct SDL_Surface;

namespace zok {

class SdlWindow : public WindowHost {
 public:
  SdlWindow(SharedScreen& shared, KeyQueue& keys, RequestFlags& flags);
  ~SdlWindow() override;

  // Main thread. Starts SDL's video (on X11, connects to the display); an error text when there is none.
  // The window itself appears
  // with the first screen worth presenting: the screens of the start-up follow each other within
  // milliseconds, and each size set costs a new video mode.
  std::string open();
  // Main thread. Presents, reads events and runs requests until `finished` says so; sleeps in between
  // until the window system, a request, a change of the screen or wake() has something for it.
  void run(const std::function<bool()>& finished);
  // Any thread, also a signal handler: makes run() look at `finished` again.
  void wake() const;
  // What wake() signals, for a fault handler (platform::WindowSystem::wake_object).
  std::intptr_t wake_object() const { return system_.wake_object(); }
  void close();
  // Called on the window thread once its X connection is gone, before the process ends with status 0:
  // the stop request is set and the script thread no longer waits for the window.
  void set_on_lost(std::function<void()> on_lost) { on_lost_ = std::move(on_lost); }
  void connection_lost();
  // The native window (X11 window id, HWND), for dialogs that belong to this window; 0 while it has not
  // appeared yet.
  std::uintptr_t native_window() const { return system_.native_window(); }

  // Script thread: each is done by the window thread in the order asked, before the next present; none
  // waits for it.
  void set_caption(const Text& caption) override;
  void set_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette) override;
  void center() override;
  // While the script thread waits for the viewer the window is not read and shows one frame: what the
  // script printed before, presented first, and drawn again wherever the window was covered.
  void set_frozen(bool on);
  void set_modal(bool on) { router_.set_modal(on); }

 private:
  void post(std::function<void()> job);
  // Waits until the window thread has done it.
  void on_window(const std::function<void()>& job);
  void run_jobs();
  void pump_events();
  void repeat_held_key();
  // `wait_for_screen`: takes the screen's lock even when the script thread holds it.
  void present(bool force, bool wait_for_screen = false);
  void present_frame(bool wait_for_screen);
  void finish_mode_set();
  // Sets the video mode when the screen's size is not the window's; false when there is no surface.
  bool fit_mode();
  // Gives the surface the frame's colours when they changed.
  void apply_palette();
  void move_to_center();
  void apply_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette);

  SharedScreen& shared_;
  KeyRouter router_;
  platform::WindowSystem system_;
  SDL_Surface* surface_ = nullptr;
  bool center_pending_ = false;
  bool presented_ = false;
  bool window_created_due_ = false;
  bool mode_change_due_ = false;
  std::function<void()> icon_after_frame_;
  std::uint64_t shown_version_ = 0;
  Palette frame_palette_{};
  Palette shown_palette_{};
  SDL_Surface* palette_surface_ = nullptr;  // the surface shown_palette_ was set on
  int frame_w_ = 0, frame_h_ = 0;
  std::atomic<bool> frozen_{false};
  bool opened_ = false;
  KeyRepeat repeat_;
  bool lost_ = false;  // guarded by jobs_mutex_
  std::function<void()> on_lost_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace zok
