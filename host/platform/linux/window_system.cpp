#include "host/platform/window_system.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>

#include "host/platform/plain_lock_keys.h"

namespace zok::platform {

namespace {

// A SIGTERM, SIGINT or SIGHUP (the terminal that started the reporter was closed) becomes a stop request. The
// handler only marks it and wakes the window thread, which passes it on.
std::atomic<bool> g_stop_signalled{false};
std::atomic<int> g_signal_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void on_stop_signal(int) {
  g_stop_signalled.store(true);
  const std::uint64_t one = 1;
  if (const int fd = g_signal_wake_fd.load(); fd >= 0 && write(fd, &one, sizeof one) < 0) {
  }
}

// Xlib exits the process from whichever thread finds the connection to the server broken, before the
// script thread has seen any request. The window thread is the only user of SDL's connection, so this runs
// there; it hands the loss to the window, which never returns from it.
std::function<void()>* g_on_lost = nullptr;

int on_x_io_error(Display*) {
  if (g_on_lost != nullptr && *g_on_lost) (*g_on_lost)();
  _exit(0);
}

void set_variable(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Xlib reads the locale's whole compose table (some 5,700 lines for the UTF-8 locales) when SDL opens its
// input method: 13 ms of CPU time at every start on this kind of machine, two thirds of SDL's start and a
// third of the time to the first frame. The reporter's prompts want ENTER, Y or N, so its window goes
// without dead keys and the Compose key (keys that type a character themselves still type it), unless the
// user named a table of their own: XCOMPOSEFILE, or ~/.XCompose, which Xlib reads before the locale's.
bool user_compose_table() {
  if (std::getenv("XCOMPOSEFILE") != nullptr) return true;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' && access((std::string(home) + "/.XCompose").c_str(), R_OK) == 0;
}

bool init_video() {
  if (user_compose_table()) return init_video_with_plain_lock_keys(set_variable);
  // Only SDL's start reads it: the programs the reporter starts get the variable as it was (unset).
  setenv("XCOMPOSEFILE", "/dev/null", 1);
  const bool ok = init_video_with_plain_lock_keys(set_variable);
  unsetenv("XCOMPOSEFILE");
  return ok;
}

// Classic SDL 1.2 puts its drawing window inside a managed top-level one; sdl12-compat has only the one
// window and leaves wmwindow at 0.
Window top_level(const SDL_SysWMinfo& info) {
  return info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
}

// Runs `call` on SDL's display with SDL's lock held; false when SDL has no X11 window to tell of.
template <class F>
bool with_display(F call) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) <= 0) return false;
  if (info.info.x11.lock_func) info.info.x11.lock_func();
  call(info);
  if (info.info.x11.unlock_func) info.info.x11.unlock_func();
  return true;
}

}  // namespace

struct WindowSystem::State {
  int wake_fd = -1;
  int x11_fd = -1;
  Display* display = nullptr;
  std::atomic<std::uintptr_t> window{0};
  std::function<void()> on_lost;
};

WindowSystem::WindowSystem() : state_(std::make_unique<State>()) {
  state_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WindowSystem::~WindowSystem() {
  if (g_on_lost == &state_->on_lost) g_on_lost = nullptr;
  if (g_signal_wake_fd.load() == state_->wake_fd) g_signal_wake_fd.store(-1);
  if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

std::string WindowSystem::start_video(std::function<void()> on_lost) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no X display: DISPLAY is not set";
  // The reporter is an X11 program; SDL must not fall back to a console driver.
  setenv("SDL_VIDEODRIVER", "x11", 0);
  if (!init_video()) return std::string("cannot open the X display: ") + SDL_GetError();
  state_->on_lost = std::move(on_lost);
  g_on_lost = &state_->on_lost;
  XSetIOErrorHandler(on_x_io_error);
  g_signal_wake_fd.store(state_->wake_fd);
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return "";
}

void WindowSystem::before_mode_set(int, int, bool) {
  // The window manager places a window it maps: the move after the mode set stays.
}

void WindowSystem::after_mode_set() {}

void WindowSystem::window_created() {
  with_display([&](const SDL_SysWMinfo& info) {
    state_->window.store(top_level(info));
    state_->x11_fd = ConnectionNumber(info.info.x11.display);
    state_->display = info.info.x11.display;
    // The server's autorepeat otherwise sends a release and a press for every repeat, which classic SDL 1.2
    // takes for a real release whenever the press has not arrived yet.
    XkbSetDetectableAutoRepeat(info.info.x11.display, True, nullptr);
  });
}

void WindowSystem::mode_changed() {
  // Classic SDL 1.2 throws away every event queued while it sets up the image of a new mode, after it has
  // read which keys are down. A key whose release is among them stays down in SDL's state, and SDL then
  // drops that key's next press as one that changes nothing: an Enter pressed at one screen made the Enter
  // at the next do nothing. When the server holds no key down, SDL must not either.
  char down[32] = {};
  if (!with_display([&](const SDL_SysWMinfo& info) { XQueryKeymap(info.info.x11.display, down); })) return;
  if (std::any_of(std::begin(down), std::end(down), [](char c) { return c != 0; })) return;
  int count = 0;
  Uint8* state = SDL_GetKeyState(&count);
  std::fill(state, state + count, SDL_RELEASED);
  // Num Lock and Caps Lock are states, not keys held down.
  SDL_SetModState(static_cast<SDLMod>(SDL_GetModState() & (KMOD_NUM | KMOD_CAPS)));
}

void WindowSystem::icon_changed() {
  // SDL sets the icon on the window itself.
}

void WindowSystem::center(int width, int height) {
  with_display([&](const SDL_SysWMinfo& info) {
    Display* d = info.info.x11.display;
    const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    XMoveWindow(d, top_level(info), (sw - width) / 2, (sh - height) / 2);
    XFlush(d);
  });
}

void WindowSystem::sync() {
  with_display([](const SDL_SysWMinfo& info) { XSync(info.info.x11.display, False); });
}

bool WindowSystem::take_exposes() {
  bool exposed = false;
  with_display([&](const SDL_SysWMinfo& info) {
    // Reads what the server has sent into Xlib's queue and takes only the exposes out of it: the keys and
    // the close stay queued for SDL, as if the window had not been looked at.
    XEvent event;
    while (XCheckTypedEvent(info.info.x11.display, Expose, &event)) exposed = true;
  });
  return exposed;
}

void WindowSystem::wait(int timeout_ms, bool window_input) {
  // A present's round trip reads what the server sent meanwhile into Xlib's own queue, where the
  // connection's descriptor no longer shows it.
  if (window_input && state_->display && XEventsQueued(state_->display, QueuedAlready) > 0) timeout_ms = 0;
  pollfd fds[2] = {{state_->wake_fd, POLLIN, 0}, {state_->x11_fd, POLLIN, 0}};
  // Not reading the window, the thread still wakes for what the server sends, for take_exposes to sort:
  // whatever else arrived is in Xlib's queue by then, and does not wake it again.
  const nfds_t n = state_->x11_fd >= 0 ? 2 : 1;
  if (poll(fds, n, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = read(state_->wake_fd, &count, sizeof count);
  }
}

void WindowSystem::wake() const {
  const std::uint64_t one = 1;
  // write(2) on an eventfd is async-signal-safe; a full counter needs no second wake.
  if (state_->wake_fd >= 0 && write(state_->wake_fd, &one, sizeof one) < 0) return;
}

std::intptr_t WindowSystem::wake_object() const {
  return state_->wake_fd;
}

bool WindowSystem::take_stop_signal() {
  return g_stop_signalled.exchange(false);
}

std::uintptr_t WindowSystem::native_window() const {
  return state_->window.load();
}

}  // namespace zok::platform
