#include "host/platform/linux/window_look.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zok::platform::shell {
namespace {

// How often the windows are looked at: a closed window is seen within this.
constexpr std::chrono::milliseconds kPoll{50};

// A window may go between the listing and the reading of its properties. The handler is the process's, so
// errors on other connections (SDL's, on the window thread) go on to the one before.
std::atomic<Display*> look_display{nullptr};
std::atomic<XErrorHandler> previous_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* error) {
  if (display == look_display.load()) return 0;
  const XErrorHandler previous = previous_handler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

struct Connection {
  explicit Connection(Display* d) : display(d) {
    look_display.store(d);
    previous_handler.store(XSetErrorHandler(on_x_error));
  }
  ~Connection() {
    XSync(display, False);
    XSetErrorHandler(previous_handler.load());
    look_display.store(nullptr);
    XCloseDisplay(display);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Display* display;
};

// The property's items, as long as the server gives (nothing when the window or the property is gone).
template <class T>
std::vector<T> property(Display* d, Window w, Atom name, Atom type, int format) {
  Atom actual = None;
  int actual_format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<T> items;
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual, &actual_format, &count, &left,
                         &data) == Success &&
      data != nullptr) {
    if (actual == type && actual_format == format) {
      // Xlib hands 32-bit items as longs.
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(longs[i]));
      } else {
        for (unsigned long i = 0; i < count; ++i) items.push_back(static_cast<T>(data[i]));
      }
    }
    XFree(data);
  }
  return items;
}

std::optional<std::string> title(Display* d, Window w) {
  const std::vector<char> utf8 =
      property<char>(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8);
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  XTextProperty text{};
  if (XGetWMName(d, w, &text) == 0 || text.value == nullptr) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
  XFree(text.value);
  return name;
}

// The windows the user sees as windows: the window manager's list, or without one the root's children
// and their children (a frame's client).
std::vector<Window> top_levels(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> clients =
      property<Window>(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32);
  if (!clients.empty()) return clients;
  auto children = [&](Window w) {
    std::vector<Window> found;
    Window root_return = 0, parent = 0, *list = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root_return, &parent, &list, &n) != 0 && list != nullptr) {
      found.assign(list, list + n);
      XFree(list);
    }
    return found;
  };
  // Without a window manager's list, a window that is closed but still exists is an unmapped one.
  auto shown = [&](Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
  };
  for (const Window w : children(root)) {
    if (!shown(w)) continue;
    clients.push_back(w);
    for (const Window c : children(w)) {
      if (shown(c)) clients.push_back(c);
    }
  }
  return clients;
}

std::optional<Window> window_naming(Display* d, const std::string& document) {
  for (const Window w : top_levels(d)) {
    const std::optional<std::string> name = title(d, w);
    if (name && name->find(document) != std::string::npos) return w;
  }
  return std::nullopt;
}

// The window's process where it runs on this machine; 0 when that cannot be told.
pid_t owner(Display* d, Window w) {
  const std::vector<unsigned long> pid =
      property<unsigned long>(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32);
  if (pid.size() != 1 || pid[0] == 0) return 0;
  XTextProperty machine{};
  if (XGetWMClientMachine(d, w, &machine) == 0 || machine.value == nullptr) return 0;
  const std::string client(reinterpret_cast<const char*>(machine.value), machine.nitems);
  XFree(machine.value);
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || client != host) return 0;
  return static_cast<pid_t>(pid[0]);
}

bool ended(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

bool await_window_naming(const std::string& document, std::chrono::milliseconds look) {
  if (document.empty()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Connection connection(display);
  const auto until = std::chrono::steady_clock::now() + look;
  std::optional<Window> found;
  while (!(found = window_naming(display, document))) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  const pid_t pid = owner(display, *found);
  while (true) {
    std::this_thread::sleep_for(kPoll);
    if (ended(pid)) return true;
    const std::optional<std::string> name = title(display, *found);
    if (!name || name->find(document) == std::string::npos) return true;
    // A window the window manager no longer lists has been closed, even while it still exists.
    bool listed = false;
    for (const Window w : top_levels(display)) listed = listed || w == *found;
    if (!listed) return true;
  }
}

}  // namespace zok::platform::shell
