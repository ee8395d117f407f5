// The message boxes as plain Xlib windows. Each box opens a display connection of its own in the calling
// thread (the script thread) so that it never touches the connection SDL uses from the window thread.
#include "host/platform/linux/x11_dialogs.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "host/platform/linux/x11_dialogs_internal.h"

namespace zok::platform {

namespace x11_dialog {

namespace {

constexpr std::chrono::milliseconds kRetakeInterval{200};

// What a key press does to a box: nothing, move the keyboard focus to a button, or answer with one.
struct KeyAction {
  enum Kind { kNone, kFocus, kAnswer };
  Kind kind = kNone;
  int button = 0;
};

// What a key does in a box whose button `focused` has the keyboard focus: as in a Windows message box, Tab
// and the arrows move the focus round the buttons, Space and Enter press the focused one, Y and N answer
// a Yes/No box whichever button has the focus, and Escape answers a box whose only button is OK.
KeyAction action_for_key(Box box, KeySym sym, int focused) {
  const int count = box == Box::kYesNo ? 2 : 1;
  switch (sym) {
    case XK_Tab:
    case XK_Right:
    case XK_Down:
    case XK_KP_Right:
    case XK_KP_Down:
      return {KeyAction::kFocus, (focused + 1) % count};
    case XK_ISO_Left_Tab:
    case XK_Left:
    case XK_Up:
    case XK_KP_Left:
    case XK_KP_Up:
      return {KeyAction::kFocus, (focused + count - 1) % count};
    case XK_Return:
    case XK_KP_Enter:
    case XK_space:
      return {KeyAction::kAnswer, focused};
    default:
      break;
  }
  if (box == Box::kYesNo) {
    if (sym == XK_y || sym == XK_Y) return {KeyAction::kAnswer, kYes};
    if (sym == XK_n || sym == XK_N) return {KeyAction::kAnswer, kNo};
  } else if (sym == XK_Escape) {
    return {KeyAction::kAnswer, kOk};
  }
  return {KeyAction::kNone, focused};
}

// Errors on the box's own requests (a focus change refused with BadMatch when the window is not viewable
// yet, a property the server does not like) must not end the reporter the way Xlib's default handler does.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// Xlib's default I/O error handler exits the process. For the box's own connection ours returns instead,
// and the display's exit handler then marks the connection lost so that the box takes its cancel answer.
// Any other connection (SDL's) goes to the handler that was there before, as if ours were not installed.
thread_local Display* box_display = nullptr;
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
  if (display == box_display) return 0;
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

void note_connection_lost(Display*, void* lost) {
  *static_cast<bool*>(lost) = true;
}

// The handlers are the process's; they are ours only while a box is up.
class ErrorHandlerScope {
 public:
  ErrorHandlerScope() : previous_(XSetErrorHandler(ignore_x_error)) {
    previous_io_ = XSetIOErrorHandler(on_io_error);
    if (previous_io_ != on_io_error) previous_io_handler = previous_io_;
  }
  ~ErrorHandlerScope() {
    XSetIOErrorHandler(previous_io_);
    XSetErrorHandler(previous_);
    box_display = nullptr;
  }
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

 private:
  XErrorHandler previous_;
  XIOErrorHandler previous_io_;
};

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

int button_at(const Layout& layout, int x, int y) {
  for (size_t i = 0; i < layout.buttons.size(); ++i)
    if (layout.buttons[i].contains(x, y)) return static_cast<int>(i);
  return -1;
}

void set_atom_list(Display* display, Window window, const char* property,
                   std::initializer_list<const char*> names) {
  std::vector<Atom> atoms;
  for (const char* name : names) atoms.push_back(XInternAtom(display, name, False));
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

void set_properties(Display* display, Window window, unsigned long owner, const std::string& caption,
                    const Layout& layout, int x, int y) {
  XStoreName(display, window, caption.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(caption.data()), static_cast<int>(caption.size()));

  char class_name[] = "zokcrash";
  XClassHint class_hint{class_name, class_name};
  XSetClassHint(display, window, &class_hint);

  if (owner != 0) XSetTransientForHint(display, window, owner);

  set_atom_list(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
  set_atom_list(display, window, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL"});

  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);

  // _NET_WM_PID is only meaningful next to WM_CLIENT_MACHINE.
  long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    char* hosts[] = {host};
    XTextProperty machine{};
    if (XStringListToTextProperty(hosts, 1, &machine) != 0) {
      XSetWMClientMachine(display, window, &machine);
      XFree(machine.value);
    }
  }

  // A box laid out for its text has no use for another size, and a window manager should not pick one.
  XSizeHints size{};
  size.flags = PPosition | PSize | PMinSize | PMaxSize;
  size.x = x;
  size.y = y;
  size.width = size.min_width = size.max_width = layout.width;
  size.height = size.min_height = size.max_height = layout.height;
  XSetWMNormalHints(display, window, &size);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display, window, &hints);
}

// A timestamp of the server's, read from the PropertyNotify that a change of the window's own makes; the
// round trip brings the event along, so nothing waits on the server beyond it.
Time server_time(Display* display, Window window) {
  const Atom atom = XInternAtom(display, "_ZOK_TIMESTAMP", False);
  XChangeProperty(display, window, atom, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XSync(display, False);
  // The last one is this change's; earlier ones (the window's other properties) are older.
  Time time = CurrentTime;
  XEvent event;
  while (XCheckTypedWindowEvent(display, window, PropertyNotify, &event) != False)
    time = event.xproperty.time;
  return time;
}

// The box takes the keyboard when it appears. Without a window manager the focus is set straight away;
// with one, the request to activate the window is what it honours.
void take_focus(Display* display, Window window) {
  const Time when = server_time(display, window);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, when);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = static_cast<long>(when);
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

// Whether the keyboard is in a window of this process other than the box: the reporter's own window,
// which a window manager may focus when it appears after the box, or which the user clicked.
bool focus_in_own_window(Display* display, Window box) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Window root = DefaultRootWindow(display);
  // The focus may be on a child of the top-level window that carries the process id.
  for (int depth = 0; depth < 8 && focus != 0 && focus != PointerRoot && focus != root; ++depth) {
    if (focus == box) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool has_pid = XGetWindowProperty(display, focus, pid_atom, 0, 1, False, XA_CARDINAL, &type,
                                            &format, &count, &after, &data) == Success &&
                         data != nullptr && count == 1 && format == 32;
    const long pid = has_pid ? *reinterpret_cast<long*>(data) : 0;
    if (data != nullptr) XFree(data);
    if (has_pid) return pid == getpid();
    Window parent = 0, tree_root = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, focus, &tree_root, &parent, &children, &n) == 0) return false;
    if (children != nullptr) XFree(children);
    focus = parent;
  }
  return false;
}

void draw(Display* display, Window window, GC gc, const TextMeasure& measure, const Layout& layout,
          int focused) {
  XClearWindow(display, window);
  for (size_t i = 0; i < layout.lines.size(); ++i) {
    const std::string& line = layout.lines[i];
    XDrawString(display, window, gc, layout.text_x,
                layout.first_baseline + static_cast<int>(i) * layout.line_height, line.data(),
                static_cast<int>(line.size()));
  }
  for (size_t i = 0; i < layout.buttons.size(); ++i) {
    const Rect& r = layout.buttons[i];
    XDrawRectangle(display, window, gc, r.x, r.y, r.width - 1, r.height - 1);
    // The focused button answers Return and Space, so it gets the heavier frame of a default button.
    if (static_cast<int>(i) == focused)
      XDrawRectangle(display, window, gc, r.x + 2, r.y + 2, r.width - 5, r.height - 5);
    const std::string& label = layout.labels[i];
    const int label_width = measure.width(label);
    XDrawString(display, window, gc, r.x + (r.width - label_width) / 2,
                r.y + (r.height - layout.line_height) / 2 + measure.ascent, label.data(),
                static_cast<int>(label.size()));
  }
  XFlush(display);
}

// Shows the box and returns the index of the button that answered it: `cancel` when the window manager
// closed it, the connection broke, no display could be opened, or `stop` became set.
int show_box(unsigned long owner, const std::string& caption, const std::string& text, Box box, int cancel,
             const std::atomic<bool>* stop) {
  ErrorHandlerScope error_scope;
  errno = 0;
  std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
  if (!connection) {
    // What failed, for whoever reads standard error: a display that is there may still not be reached
    // (no descriptor left for the socket, an authority it refuses).
    const int err = errno;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      std::fprintf(stderr, "zokcrash: no X display (DISPLAY is not set), cannot show \"%s\"\n",
                   caption.c_str());
    } else if (err != 0) {
      std::fprintf(stderr, "zokcrash: cannot open the X display \"%s\": %s; cannot show \"%s\"\n", name,
                   std::strerror(err), caption.c_str());
    } else {
      std::fprintf(stderr, "zokcrash: the X display \"%s\" refused the connection; cannot show \"%s\"\n",
                   name, caption.c_str());
    }
    return cancel;
  }
  Display* display = connection.get();
  bool lost = false;
  box_display = display;
  XSetIOErrorExitHandler(display, note_connection_lost, &lost);

  const int screen = DefaultScreen(display);
  DialogFont font(display);
  const TextMeasure measure = font.measure();
  const Layout layout = lay_out(measure, caption, text, box);
  const int x = std::max(0, (DisplayWidth(display, screen) - layout.width) / 2);
  const int y = std::max(0, (DisplayHeight(display, screen) - layout.height) / 2);

  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), x, y, layout.width, layout.height, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window,
               ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                   PropertyChangeMask);
  set_properties(display, window, owner, caption, layout, x, y);

  const GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, BlackPixel(display, screen));
  XSetBackground(display, gc, WhitePixel(display, screen));
  if (font.id() != 0) XSetFont(display, gc, font.id());

  // A window manager that keeps new windows from taking the focus goes by the time of the user's last
  // input in them: the box stands for input now, as a message box of the system does.
  // (A user time of 0 would ask for the opposite: no focus at all.)
  const Time now = server_time(display, window);
  if (now != CurrentTime) {
    const long user_time = static_cast<long>(now);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&user_time), 1);
  }
  XMapRaised(display, window);
  XFlush(display);

  const Atom wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  std::optional<int> answer;
  int pressed = -1;
  int focused = 0;
  bool mapped = false;
  std::chrono::steady_clock::time_point last_take{};
  bool hung_up = false;
  while (!answer && !lost) {
    if (stop != nullptr && stop->load()) {
      answer = cancel;
      break;
    }
    while (!answer && !lost && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      switch (event.type) {
        case MapNotify:
          mapped = true;
          take_focus(display, window);
          last_take = std::chrono::steady_clock::now();
          break;
        case Expose:
          if (event.xexpose.count == 0) draw(display, window, gc, measure, layout, focused);
          break;
        case KeyPress: {
          // The symbol of the key as shifted, so that Shift+Tab is the backward tab it is everywhere.
          KeySym sym = NoSymbol;
          char typed[8];
          XLookupString(&event.xkey, typed, sizeof typed, &sym, nullptr);
          const KeyAction action = action_for_key(box, sym, focused);
          if (action.kind == KeyAction::kAnswer) answer = action.button;
          if (action.kind == KeyAction::kFocus && action.button != focused) {
            focused = action.button;
            draw(display, window, gc, measure, layout, focused);
          }
          break;
        }
        case ButtonPress:
          if (event.xbutton.button == Button1) pressed = button_at(layout, event.xbutton.x, event.xbutton.y);
          break;
        case ButtonRelease:
          if (event.xbutton.button == Button1) {
            if (pressed >= 0 && button_at(layout, event.xbutton.x, event.xbutton.y) == pressed)
              answer = pressed;
            pressed = -1;
          }
          break;
        case ClientMessage:
          if (event.xclient.message_type == wm_protocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == wm_delete)
            answer = cancel;
          break;
        default:
          break;
      }
    }
    if (answer || lost) break;
    // Like a system-modal box, this one keeps the keyboard from the reporter's own window; another
    // program's window that the user turns to keeps it.
    // At most a few times a second: a window manager that does not give in is not flooded.
    const auto now_steady = std::chrono::steady_clock::now();
    if (mapped && now_steady - last_take >= kRetakeInterval && focus_in_own_window(display, window)) {
      take_focus(display, window);
      last_take = now_steady;
    }
    // Whatever came before a hang-up has been read above; nothing more will come.
    if (hung_up) {
      lost = true;
      break;
    }
    pollfd watch{ConnectionNumber(display), POLLIN, 0};
    if (poll(&watch, 1, 100) < 0 && errno != EINTR) lost = true;
    if ((watch.revents & (POLLERR | POLLNVAL)) != 0) lost = true;
    if ((watch.revents & POLLHUP) != 0) hung_up = true;
  }

  XFreeGC(display, gc);
  if (lost) {
    std::fprintf(stderr, "zokcrash: X connection lost while showing \"%s\"\n", caption.c_str());
    return cancel;
  }
  XDestroyWindow(display, window);
  XSync(display, False);
  return *answer;
}

}  // namespace

}  // namespace x11_dialog

bool X11Dialogs::ask_yes_no(const std::string& caption, const std::string& text) {
  using namespace x11_dialog;
  return show_box(owner_, caption, text, Box::kYesNo, kNo, stop_) == kYes;
}

void X11Dialogs::tell(const std::string& caption, const std::string& text) {
  using namespace x11_dialog;
  show_box(owner_, caption, text, Box::kOk, kOk, stop_);
}

}  // namespace zok::platform
