#include "host/console/window_thread.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/console/frame_pacing.h"
#include "host/platform/phase_marks.h"

namespace zok {
namespace {

// How often a frozen window looks for exposes that did not wake it.
constexpr int kFrozenLookMs = 100;

bool repeats(int sym) {
  // Modifiers and lock keys alone type nothing: holding one must not keep the window thread awake.
  return !(sym >= SDLK_NUMLOCK && sym <= SDLK_COMPOSE);
}

}  // namespace

SdlWindow::SdlWindow(SharedScreen& shared, KeyQueue& keys, RequestFlags& flags)
    : shared_(shared), router_(keys, flags) {
  shared_.on_change = [this] { wake(); };
}

SdlWindow::~SdlWindow() {
  close();
  shared_.on_change = nullptr;
}

void SdlWindow::wake() const {
  system_.wake();
}

std::string SdlWindow::open() {
  if (std::string why = system_.start_video([this] { connection_lost(); }); !why.empty()) return why;
  opened_ = true;
  SDL_EnableUNICODE(1);
  // The window thread repeats held keys itself, on the monotonic clock: SDL's repeat runs on its ticks,
  // only when it is pumped, and each repeat counts from the pump that noticed it was due.
  SDL_EnableKeyRepeat(0, 0);
  return "";
}

void SdlWindow::connection_lost() {
  // The stop request first: a script thread let go below must find it at its next check point.
  router_.request_stop();
  {
    std::lock_guard lock(jobs_mutex_);
    lost_ = true;
    jobs_cv_.notify_all();
  }
  std::fprintf(stderr, "zokcrash: the connection to the X server was lost\n");
  if (on_lost_) on_lost_();
}

void SdlWindow::close() {
  if (!opened_) return;
  opened_ = false;
  surface_ = nullptr;
  SDL_Quit();
}

void SdlWindow::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.push_back(std::move(job));
  }
  wake();
}

void SdlWindow::on_window(const std::function<void()>& job) {
  bool done = false;
  post([&] {
    job();
    std::lock_guard lock(jobs_mutex_);
    done = true;
    jobs_cv_.notify_all();
  });
  std::unique_lock lock(jobs_mutex_);
  // A window whose X connection is gone never runs the job: the caller goes on to its check point.
  jobs_cv_.wait(lock, [&] { return done || lost_; });
}

void SdlWindow::run_jobs() {
  std::unique_lock lock(jobs_mutex_);
  while (!jobs_.empty()) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

void SdlWindow::set_caption(const Text& caption) {
  post([caption] { SDL_WM_SetCaption(caption.c_str(), caption.c_str()); });
}

void SdlWindow::set_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette) {
  post([this, pixels32, palette] {
    // An icon costs Wine a few milliseconds (the icon object, the class's icon, a message for each size):
    // before the first frame it would only hold that frame back. The latest one asked for is set after it.
    if (!presented_) {
      icon_after_frame_ = [this, pixels32, palette] { apply_icon(pixels32, palette); };
      return;
    }
    apply_icon(pixels32, palette);
  });
}

void SdlWindow::apply_icon(const std::vector<std::uint8_t>& pixels32, const Palette& palette) {
  SDL_Surface* icon = SDL_CreateRGBSurface(SDL_SWSURFACE, 32, 32, 8, 0, 0, 0, 0);
  if (!icon) return;
  SDL_Color colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = SDL_Color{palette[i].r, palette[i].g, palette[i].b, 0};
  SDL_SetColors(icon, colors, 0, 256);
  for (int y = 0; y < 32; ++y)
    std::memcpy(static_cast<std::uint8_t*>(icon->pixels) + y * icon->pitch, &pixels32[y * 32], 32);
  SDL_WM_SetIcon(icon, nullptr);
  SDL_FreeSurface(icon);
  system_.icon_changed();
}

void SdlWindow::center() {
  post([this] {
    center_pending_ = true;
    // A window that already has the size of the screen moves now; otherwise it moves once it has it.
    std::unique_lock lock(shared_.mutex, std::try_to_lock);
    if (surface_ && lock.owns_lock() && surface_->w == shared_.screen.width() &&
        surface_->h == shared_.screen.height())
      move_to_center();
  });
}

void SdlWindow::move_to_center() {
  center_pending_ = false;
  if (surface_) system_.center(surface_->w, surface_->h);
}

void SdlWindow::set_frozen(bool on) {
  if (!on) {
    // What arrived while frozen (a close, Break, Pause) becomes its request before the script goes on to
    // its next check point; the round trip also fetches what the server had sent just before.
    on_window([&] {
      frozen_.store(false);
      if (surface_) system_.sync();
      pump_events();
    });
    return;
  }
  on_window([&] {
    // The frame the window keeps through the wait is the screen as the script left it: this present may
    // not give up on the lock as the others do. The script thread, the only other holder, is waiting here.
    present(true, true);
    frozen_.store(true);
  });
}

void SdlWindow::pump_events() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) {
      router_.request_stop();
    } else if (e.type == SDL_KEYDOWN) {
      const SDL_keysym& k = e.key.keysym;
      // A press of the key that is held already, with no release between, is the server's own repeat;
      // the window's repeat has the say.
      if (repeat_.is_held(k.sym, k.scancode)) continue;
      router_.key_down(k.sym, k.mod, k.unicode);
      if (repeats(k.sym))
        repeat_.pressed({k.sym, k.mod, k.unicode, k.scancode}, std::chrono::steady_clock::now());
    } else if (e.type == SDL_KEYUP) {
      // SDL's own releases, when it resets the keyboard, carry no scancode.
      repeat_.released(e.key.keysym.sym, e.key.keysym.scancode);
    } else if (e.type == SDL_ACTIVEEVENT) {
      // A window that has lost the keyboard is not told when the key goes up.
      if (!e.active.gain && (e.active.state & SDL_APPINPUTFOCUS)) repeat_.reset();
    } else if (e.type == SDL_VIDEOEXPOSE) {
      present(true);
    }
  }
}

void SdlWindow::repeat_held_key() {
  const auto now = std::chrono::steady_clock::now();
  if (!repeat_.due(now)) return;
  const KeyRepeat::Key& held = *repeat_.held();
  // SDL brings its key state up to date on a focus change without a release event: a key it no longer
  // holds down must not go on repeating.
  // A box takes the keyboard: a key held when it came up does not go on after it has gone.
  int count = 0;
  const Uint8* state = SDL_GetKeyState(&count);
  if (router_.modal() || (held.sym > SDLK_UNKNOWN && held.sym < count && !state[held.sym])) {
    repeat_.reset();
    return;
  }
  router_.key_down(held.sym, held.mod, held.unicode);
  repeat_.repeated(now);
}

void SdlWindow::present(bool force, bool wait_for_screen) {
  {
    // Never wait for the script thread here (but when it waits for this present): a fault on it must not
    // freeze the window.
    std::unique_lock lock(shared_.mutex, std::defer_lock);
    if (wait_for_screen) {
      lock.lock();
    } else if (!lock.try_lock()) {
      return;
    }
    if (!force && shared_.version == shown_version_ && surface_) return;
    frame_w_ = shared_.screen.width();
    frame_h_ = shared_.screen.height();
  }
  if (!fit_mode()) return;
  present_frame(wait_for_screen);
  finish_mode_set();
}

void SdlWindow::present_frame(bool wait_for_screen) {
  if (SDL_LockSurface(surface_) != 0) return;
  bool copied = false;
  {
    // Straight from the model into the window's surface, the lock held for the copy only: a buffer of our
    // own between them cost its page faults (75 of them at 640 x 480) before the first frame. A screen that
    // changed size meanwhile, or a lock not had, waits for the next round (but a present the script thread
    // waits for takes the lock).
    std::unique_lock lock(shared_.mutex, std::defer_lock);
    if (wait_for_screen) {
      lock.lock();
    } else {
      lock.try_lock();
    }
    const Screen& s = shared_.screen;
    if (lock.owns_lock() && s.width() == frame_w_ && s.height() == frame_h_) {
      const std::uint8_t* from = s.pixels().data();
      for (int y = 0; y < frame_h_; ++y)
        std::memcpy(static_cast<std::uint8_t*>(surface_->pixels) + y * surface_->pitch,
                    from + static_cast<std::size_t>(y) * frame_w_, frame_w_);
      frame_palette_ = s.palette();
      shown_version_ = shared_.version;
      copied = true;
    }
  }
  SDL_UnlockSurface(surface_);
  if (!copied) return;
  apply_palette();
  SDL_UpdateRect(surface_, 0, 0, 0, 0);
  presented_ = true;
  platform::mark_phase("present");
}

bool SdlWindow::fit_mode() {
  if (surface_ && surface_->w == frame_w_ && surface_->h == frame_h_) return true;
  const bool first = !surface_;
  system_.before_mode_set(frame_w_, frame_h_, center_pending_);
  surface_ = SDL_SetVideoMode(frame_w_, frame_h_, 8, SDL_SWSURFACE | SDL_HWPALETTE);
  system_.after_mode_set();
  // A new mode resets SDL's keyboard, and the real release of a key held across it never comes.
  repeat_.reset();
  // Both wait for the end of the present (finish_mode_set): each is a round trip to the X server.
  mode_change_due_ = surface_ != nullptr;
  palette_surface_ = nullptr;  // a new mode starts with a palette of its own, whatever the pointer
  if (!surface_) {
    if (first) {
      std::fprintf(stderr, "zokcrash: cannot open the window: %s\n", SDL_GetError());
      router_.request_stop();
    }
    return false;
  }
  if (first) {
    platform::mark_phase("mode_set");
    window_created_due_ = true;
  }
  if (center_pending_) move_to_center();
  return true;
}

void SdlWindow::finish_mode_set() {
  // Before the next look at the window's events, which is all that needs them.
  if (window_created_due_) system_.window_created();
  if (mode_change_due_) system_.mode_changed();
  window_created_due_ = mode_change_due_ = false;
}

void SdlWindow::apply_palette() {
  // On a true-colour display SDL redraws the whole window when the colours change: only when they did,
  // and with the new pixels already in place.
  if (surface_ == palette_surface_ && frame_palette_ == shown_palette_) return;
  SDL_Color colors[256];
  for (int i = 0; i < 256; ++i)
    colors[i] = SDL_Color{frame_palette_[i].r, frame_palette_[i].g, frame_palette_[i].b, 0};
  SDL_SetColors(surface_, colors, 0, 256);
  shown_palette_ = frame_palette_;
  palette_surface_ = surface_;
}

void SdlWindow::run(const std::function<bool()>& finished) {
  using clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  FramePacing pacing(clock::now());
  while (!finished()) {
    if (system_.take_stop_signal()) router_.request_stop();
    run_jobs();
    const bool frozen = frozen_.load();
    int timeout_ms = 5000;  // a safety net only: every source of work wakes the poll
    if (!frozen) {
      pump_events();
      repeat_held_key();
      std::uint64_t version = shown_version_, awaited = 0;
      {
        // Never block on the script thread: a fault there must not freeze the window.
        std::unique_lock lock(shared_.mutex, std::try_to_lock);
        if (lock.owns_lock()) {
          version = shared_.version;
          awaited = shared_.awaited_version;
        } else {
          timeout_ms = 1;
        }
      }
      const FramePacing::Decision next =
          pacing.decide(clock::now(), version, awaited, shown_version_, surface_ != nullptr);
      if (next.kind == FramePacing::Decision::kPresent) present(false);
      if (next.kind == FramePacing::Decision::kWait)
        timeout_ms = std::min(timeout_ms, static_cast<int>(next.wait.count()));
      if (const std::optional<milliseconds> wait = repeat_.wait(clock::now()))
        timeout_ms = std::min(timeout_ms, static_cast<int>(wait->count()));
    }
    // While frozen the window is not read, but it is drawn again from its last frame wherever it was
    // covered: a window system that keeps no picture of it would show it blank for the rest of the wait.
    if (frozen) {
      if (system_.take_exposes() && surface_) SDL_UpdateRect(surface_, 0, 0, 0, 0);
      // An expose can arrive in the same read as events that are left queued, where the connection's
      // descriptor no longer shows it (seen under Xvfb): the window system is looked at this often too.
      timeout_ms = kFrozenLookMs;
    }
    // The icon held back for the first frame comes after one wait, without sleeping: Wine puts what was
    // drawn on the screen when the window's thread waits.
    const bool icon_due = presented_ && icon_after_frame_;
    if (!finished()) system_.wait(icon_due ? 0 : timeout_ms, !frozen);
    if (icon_due) std::exchange(icon_after_frame_, nullptr)();
  }
  run_jobs();
}

}  // namespace zok
