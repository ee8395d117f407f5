// The message boxes on a real X server (Xvfb in the suite): each box runs on a thread of its own while the
// test finds its window with xdotool, reads it with xprop/xwininfo and answers it as a user would.
#include "host/platform/linux/x11_dialogs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
// Xlib's macros (None, Status, True...) come after gtest so that they cannot clash with it.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

#include "host/platform/linux/x11_dialogs_internal.h"
#include "tests/host/platform/linux/in_child.h"
#include "tests/host/platform/linux/x11_test_support.h"

namespace zok::platform {
namespace {

using namespace std::chrono_literals;
using x11_dialog::Box;
using x11_dialog::Layout;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// The value after "key:" on a line of xwininfo's output, or -1.
long xwininfo_value(const std::string& info, const std::string& key) {
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(key + ":");
    if (at != std::string::npos) return std::stol(line.substr(at + key.size() + 1));
  }
  return -1;
}

// A box running on its own thread; the destructor makes sure the thread is done even when a check failed.
class RunningBox {
 public:
  RunningBox(Display* display, Box box, std::string caption, std::string text, unsigned long owner = 0)
      : display_(display), box_(box), caption_(std::move(caption)), text_(std::move(text)) {
    answer_ = std::async(std::launch::async, [this, owner] {
      X11Dialogs dialogs;
      dialogs.set_owner(owner);
      if (box_ == Box::kYesNo) return dialogs.ask_yes_no(caption_, text_);
      dialogs.tell(caption_, text_);
      return true;
    });
    // Searched again and again rather than with --sync, which now and then gives up at a window that goes
    // away while it looks (the box before this one).
    for (int i = 0; i < 200 && window_ == 0; ++i) {
      const std::string found =
          run("timeout 5 xdotool search --onlyvisible --name '^" + caption_ + "$' 2>/dev/null");
      window_ = std::strtoul(found.c_str(), nullptr, 10);
      if (window_ == 0) std::this_thread::sleep_for(50ms);
    }
    for (int i = 0; i < 50 && window_ != 0 && !focused(); ++i) std::this_thread::sleep_for(50ms);
    x11_dialog::DialogFont font(display_);
    layout_ = x11_dialog::lay_out(font.measure(), caption_, text_, box_);
  }

  ~RunningBox() {
    if (got_ || answered(0ms)) return;
    ADD_FAILURE() << "box \"" << caption_ << "\" still open at the end of the test";
    if (window_ != 0) XKillClient(display_, window_);
    XSync(display_, False);
    // The thread cannot be abandoned: a box that nothing can reach would hang the suite.
    if (!answered(10000ms)) {
      std::fprintf(stderr, "box \"%s\" cannot be closed\n", caption_.c_str());
      std::abort();
    }
  }

  RunningBox(const RunningBox&) = delete;
  RunningBox& operator=(const RunningBox&) = delete;

  Window window() const { return window_; }
  bool focused() const {
    std::string focus = run("xdotool getwindowfocus");
    while (!focus.empty() && focus.back() == '\n') focus.pop_back();
    return focus == id();
  }
  const Layout& layout() const { return layout_; }
  std::string id() const { return std::to_string(window_); }

  bool answered(std::chrono::milliseconds within) {
    return got_ || answer_.wait_for(within) == std::future_status::ready;
  }
  // The answer, or nothing when the box is still open after a few seconds.
  std::optional<bool> answer() {
    if (got_ || !answered(5000ms)) return std::nullopt;
    got_ = true;
    return answer_.get();
  }

  // Input goes straight to the box's window (as xdotool's --window does) rather than through the focus and
  // the pointer: the suite runs in parallel on one server, where another test's window may hold either.
  void key(const std::string& name) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display_, sym);
    ASSERT_NE(code, 0) << "no key for " << name;
    const unsigned state = XkbKeycodeToKeysym(display_, code, 0, 0) == sym ? 0 : ShiftMask;
    for (const int type : {KeyPress, KeyRelease}) x11_test::send_key(display_, window_, code, type, state);
    XSync(display_, False);
  }
  // Typed on the keyboard (XTEST): it reaches the box only if the box has the focus.
  void type(const std::string& name) { run("xdotool key " + name); }
  void click(int button) {
    const x11_dialog::Rect& r = layout_.buttons.at(button);
    press_and_release_at(button, r.x + r.width / 2, r.y + r.height / 2);
  }
  // Presses in the middle of one button and lets go at (x, y) in the window.
  void press_and_release_at(int button, int x, int y) {
    const x11_dialog::Rect& r = layout_.buttons.at(button);
    send_button(ButtonPress, r.x + r.width / 2, r.y + r.height / 2);
    send_button(ButtonRelease, x, y);
    XSync(display_, False);
  }
  void send_button(int type, int x, int y) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window_;
    event.xbutton.root = DefaultRootWindow(display_);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    XSendEvent(display_, window_, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
  }

  // What a window manager sends when the user closes the window.
  void close() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Display* display_;
  Box box_;
  std::string caption_;
  std::string text_;
  std::future<bool> answer_;
  bool got_ = false;
  Window window_ = 0;
  Layout layout_;
};

class x11dialogs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "DISPLAY is not set: these tests need an X server, e.g. `Xvfb :57 -screen 0 1024x768x24 &` and "
           "DISPLAY=:57";
    // One box at a time on a display: they all open in the middle of the screen, over one another.
    lock_fd_ = x11_test::lock_display();
    ASSERT_GE(lock_fd_, 0);
    // A server whose last client just left resets and turns connections away for a moment.
    for (int i = 0; i < 30 && display_ == nullptr; ++i) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(display_, nullptr) << "cannot open display " << std::getenv("DISPLAY");
    // Key releases sent after the box answered hit a window that is gone; that is no failure.
    previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
      XSetErrorHandler(previous_handler_);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  Display* display_ = nullptr;
  XErrorHandler previous_handler_ = nullptr;
  int lock_fd_ = -1;
};

// How a user answers: each step acts on the open box.
using Step = std::function<void(RunningBox&)>;
Step key(std::string name) {
  return [name](RunningBox& box) { box.key(name); };
}
Step click(int button) {
  return [button](RunningBox& box) { box.click(button); };
}
Step close_window() {
  return [](RunningBox& box) { box.close(); };
}
// Pressed on a button, released on the other one (or beside the buttons when there is just one).
Step release_elsewhere(int button) {
  return [button](RunningBox& box) {
    const Layout& layout = box.layout();
    if (layout.buttons.size() > 1) {
      const x11_dialog::Rect& other = layout.buttons[1 - button];
      box.press_and_release_at(button, other.x + other.width / 2, other.y + other.height / 2);
    } else {
      box.press_and_release_at(button, 2, 2);
    }
  };
}

struct AnswerCase {
  const char* what;
  Box box;
  std::vector<Step> steps;  // every step but the last must leave the box open
  bool expected;            // ask_yes_no's answer; true for a tell box that returned
};

TEST_F(x11dialogs, AnswersAsTheUserChose) {
  using x11_dialog::kNo;
  using x11_dialog::kOk;
  using x11_dialog::kYes;
  const std::vector<AnswerCase> cases = {
      {"y", Box::kYesNo, {key("y")}, true},
      {"shifted Y", Box::kYesNo, {key("Y")}, true},
      {"n", Box::kYesNo, {key("n")}, false},
      {"shifted N", Box::kYesNo, {key("N")}, false},
      {"Return", Box::kYesNo, {key("Return")}, true},
      {"keypad Enter", Box::kYesNo, {key("KP_Enter")}, true},
      {"click Yes", Box::kYesNo, {click(kYes)}, true},
      {"click No", Box::kYesNo, {click(kNo)}, false},
      {"closed by the window manager", Box::kYesNo, {close_window()}, false},
      {"other keys do nothing", Box::kYesNo, {key("x"), key("o"), key("y")}, true},
      {"press on Yes, release on No", Box::kYesNo, {release_elsewhere(kYes), key("n")}, false},
      {"press on No, release on Yes", Box::kYesNo, {release_elsewhere(kNo), key("y")}, true},
      {"OK: Return", Box::kOk, {key("Return")}, true},
      {"OK: keypad Enter", Box::kOk, {key("KP_Enter")}, true},
      {"OK: space", Box::kOk, {key("space")}, true},
      {"OK: Escape", Box::kOk, {key("Escape")}, true},
      {"OK: click", Box::kOk, {click(kOk)}, true},
      {"OK: closed by the window manager", Box::kOk, {close_window()}, true},
      {"OK: y and n do nothing", Box::kOk, {key("y"), key("n"), key("Escape")}, true},
      {"OK: release beside the button does nothing", Box::kOk, {release_elsewhere(kOk), key("space")}, true},
  };
  int n = 0;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningBox box(display_, c.box, "zok answer " + std::to_string(n++), "Something went wrong.\nGo on?");
    ASSERT_NE(box.window(), 0u) << "box window not found";
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      c.steps[i](box);
      EXPECT_FALSE(box.answered(300ms)) << "answered at step " << i;
    }
    EXPECT_FALSE(box.answered(0ms)) << "answered before the last step";
    c.steps.back()(box);
    EXPECT_EQ(box.answer(), std::optional<bool>(c.expected));
  }
}

TEST_F(x11dialogs, WindowDescribesItselfToTheWindowManager) {
  const Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
  XSync(display_, False);
  char owner_hex[32];
  std::snprintf(owner_hex, sizeof owner_hex, "0x%lx", owner);

  RunningBox box(display_, Box::kYesNo, "zok props", "Line one\nline two", owner);
  ASSERT_NE(box.window(), 0u);
  const Layout& layout = box.layout();
  const std::string size = std::to_string(layout.width) + " by " + std::to_string(layout.height);
  const std::string props = run("xprop -id " + box.id());
  for (const std::string& expected : {
           std::string("WM_NAME(STRING) = \"zok props\""),
           std::string("_NET_WM_NAME(UTF8_STRING) = \"zok props\""),
           std::string("WM_CLASS(STRING) = \"zokcrash\", \"zokcrash\""),
           "WM_TRANSIENT_FOR(WINDOW): window id # " + std::string(owner_hex),
           std::string("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"),
           std::string("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, _NET_WM_STATE_MODAL"),
           std::string("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW"),
           "_NET_WM_PID(CARDINAL) = " + std::to_string(getpid()),
           "program specified minimum size: " + size,
           "program specified maximum size: " + size,
       }) {
    EXPECT_NE(props.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << props;
  }

  // Centered on the screen and sized to its layout.
  const std::string info = run("xwininfo -id " + box.id());
  const int screen = DefaultScreen(display_);
  EXPECT_EQ(xwininfo_value(info, "Width"), layout.width);
  EXPECT_EQ(xwininfo_value(info, "Height"), layout.height);
  EXPECT_EQ(xwininfo_value(info, "Absolute upper-left X"),
            (DisplayWidth(display_, screen) - layout.width) / 2);
  EXPECT_EQ(xwininfo_value(info, "Absolute upper-left Y"),
            (DisplayHeight(display_, screen) - layout.height) / 2);

  // The box takes the focus once it is mapped (the constructor waited for it).
  EXPECT_TRUE(box.focused());

  // Typed, not sent: the focus really carries the keyboard to the box.
  box.type("n");
  EXPECT_EQ(box.answer(), std::optional<bool>(false));
  XDestroyWindow(display_, owner);

  // No owner, no transient hint.
  RunningBox alone(display_, Box::kOk, "zok props alone", "Fatal.");
  ASSERT_NE(alone.window(), 0u);
  const std::string alone_props = run("xprop -id " + alone.id());
  EXPECT_EQ(alone_props.find("WM_TRANSIENT_FOR"), std::string::npos) << alone_props;
  EXPECT_NE(alone_props.find("WM_NAME(STRING) = \"zok props alone\""), std::string::npos) << alone_props;
  alone.key("Return");
  EXPECT_EQ(alone.answer(), std::optional<bool>(true));
}

TEST_F(x11dialogs, WindowIsSizedToItsText) {
  x11_dialog::DialogFont font(display_);
  ASSERT_NE(font.info(), nullptr);
  const x11_dialog::TextMeasure measure = font.measure();
  const std::string long_line(90, 'W');

  struct Shown {
    long width;
    long height;
  };
  auto show = [&](const std::string& caption, const std::string& text) {
    RunningBox box(display_, Box::kYesNo, caption, text);
    EXPECT_NE(box.window(), 0u);
    const std::string info = run("xwininfo -id " + box.id());
    box.key("n");
    EXPECT_EQ(box.answer(), std::optional<bool>(false));
    return Shown{xwininfo_value(info, "Width"), xwininfo_value(info, "Height")};
  };

  // Captions of one length: the caption has its say in the width too.
  const Shown one = show("zok size tiny", "Short");
  // The longest line is neither the first nor the last.
  const Shown wide = show("zok size wide", "Short\n" + long_line + "\nShort");
  const Shown tall = show("zok size tall", "Short\n\nShort\r\nShort\nShort");

  EXPECT_GT(wide.width, one.width);
  EXPECT_GE(wide.width, measure.width(long_line) + 2) << "the long line does not fit";
  EXPECT_EQ(tall.width, one.width);
  EXPECT_EQ(wide.height - one.height, 2 * (measure.ascent + measure.descent));
  EXPECT_EQ(tall.height - one.height, 4 * (measure.ascent + measure.descent));
}

TEST_F(x11dialogs, DrawsEachLineAndEachButton) {
  RunningBox box(display_, Box::kYesNo, "zok drawn", "First line\n\nThird line");
  ASSERT_NE(box.window(), 0u);
  const Layout& layout = box.layout();
  x11_dialog::DialogFont font(display_);
  ASSERT_NE(font.info(), nullptr);
  const unsigned long black = BlackPixel(display_, DefaultScreen(display_));

  // Drawing follows the first Expose; give it a moment.
  auto dark_in = [&](XImage* image, int x0, int y0, int x1, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) dark += XGetPixel(image, x, y) == black ? 1 : 0;
    return dark;
  };
  const int line_top = layout.first_baseline - font.info()->ascent;
  auto line_dark = [&](XImage* image, int i) {
    const int top = line_top + i * layout.line_height;
    return dark_in(image, 0, top, layout.width, top + layout.line_height);
  };
  XImage* image = nullptr;
  for (int tries = 0; tries < 20; ++tries) {
    if (image != nullptr) XDestroyImage(image);
    image = XGetImage(display_, box.window(), 0, 0, layout.width, layout.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    if (line_dark(image, 0) > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(line_dark(image, 0), 0) << "first line not drawn";
  EXPECT_EQ(line_dark(image, 1), 0) << "the empty line has ink";
  EXPECT_GT(line_dark(image, 2), 0) << "third line not drawn";
  for (size_t i = 0; i < layout.buttons.size(); ++i) {
    const x11_dialog::Rect& r = layout.buttons[i];
    EXPECT_EQ(XGetPixel(image, r.x, r.y + r.height / 2), black) << "left edge of button " << i;
    EXPECT_EQ(XGetPixel(image, r.x + r.width - 1, r.y + r.height / 2), black) << "right edge of button " << i;
    EXPECT_GT(dark_in(image, r.x + 4, r.y + 4, r.x + r.width - 4, r.y + r.height - 4), 0)
        << "label of button " << i;
  }
  // Nothing between the text and the buttons.
  EXPECT_EQ(dark_in(image, 0, line_top + 3 * layout.line_height, layout.width, layout.buttons[0].y), 0);
  XDestroyImage(image);

  box.key("y");
  EXPECT_EQ(box.answer(), std::optional<bool>(true));
}

TEST_F(x11dialogs, BrokenConnectionCountsAsNo) {
  RunningBox box(display_, Box::kYesNo, "zok killed", "The server will drop this client.");
  ASSERT_NE(box.window(), 0u);
  XKillClient(display_, box.window());
  XSync(display_, False);
  // The process is still here to see the answer: Xlib did not exit it.
  EXPECT_EQ(box.answer(), std::optional<bool>(false));
}

TEST(x11dialogsNoDisplay, AnswersNoAndSaysSo) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  X11Dialogs dialogs;
  testing::internal::CaptureStderr();
  const bool answer = dialogs.ask_yes_no("zok nowhere", "Go on?");
  dialogs.tell("zok nowhere", "Fatal.");
  const std::string err = testing::internal::GetCapturedStderr();
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_FALSE(answer);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("no X display"), std::string::npos) << err;
}

// A display that is there but cannot be reached is not called missing: the message says what failed.
TEST(x11dialogsNoDisplay, ADisplayThatCannotBeOpenedIsNamedWithWhatFailed) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X display";
  struct Case {
    const char* name;
    std::string display;
    bool no_descriptor_left;
    std::string said;
  };
  const Case cases[] = {
      {"no descriptor left for the socket", display, true,
       "cannot open the X display \"" + std::string(display) + "\": Too many open files"},
      {"a display nobody serves", ":4711", false, "cannot open the X display \":4711\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = test_support::in_child([&c] {
      setenv("DISPLAY", c.display.c_str(), 1);
      char path[] = "/tmp/zok-dialog-err-XXXXXX";
      const int file = mkstemp(path);
      unlink(path);
      dup2(file, STDERR_FILENO);
      // Made while descriptors are left: UBSan's check of the object's type needs a pipe the first time.
      X11Dialogs dialogs;
      rlimit old{};
      getrlimit(RLIMIT_NOFILE, &old);
      if (c.no_descriptor_left) {
        // The lowest free descriptor is the limit: the next socket gets none.
        const int free_fd = dup(0);
        close(free_fd);
        const rlimit tight{static_cast<rlim_t>(free_fd), old.rlim_max};
        setrlimit(RLIMIT_NOFILE, &tight);
      }
      dialogs.tell("Unhandled Error #9", "Fatal.");
      setrlimit(RLIMIT_NOFILE, &old);
      std::string out(4096, '\0');
      out.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(file, out.data(), out.size(), 0))));
      return out;
    });
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_NE(err.find("cannot show \"Unhandled Error #9\""), std::string::npos) << err;
    EXPECT_EQ(err.find("no X display"), std::string::npos) << err;
  }
}

TEST(x11dialogsLines, SplitAtNewlines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"one", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\nthree\n", {"one", "", "three", ""}},
      {"dos\r\nline\r", {"dos", "line"}},
      {"a\tb\tc", {"a       b       c"}},
      {"12345678\tx", {"12345678        x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(x11_dialog::split_lines(c.text), c.lines) << '"' << c.text << '"';
}

// An X server of the test's own, with a real window manager or none: a key typed there goes wherever the
// focus is, and no other test's window can hold it.
class PrivateServer {
 public:
  explicit PrivateServer(bool window_manager) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) saved_display_ = display;
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    xvfb_ = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                  {}, fds[0]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (xvfb_ <= 0 || number.empty()) return;
    name_ = ":" + number;
    setenv("DISPLAY", name_.c_str(), 1);
    if (!window_manager) return;
    // Debian's own configuration of the window manager, not whatever the user running the suite has.
    char config[] = "/tmp/zok-openbox-XXXXXX";
    if (mkdtemp(config) == nullptr) return;
    config_ = config;
    wm_ = spawn({"openbox", "--sm-disable"}, {"XDG_CONFIG_HOME=" + config_, "DISPLAY=" + name_}, -1);
  }
  ~PrivateServer() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!config_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(config_, ignored);
    }
    if (saved_display_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", saved_display_.c_str(), 1);
    }
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool started() const { return !name_.empty(); }

  // Waits until the window manager manages windows: it has put a frame round a probe window. Its flag on
  // the root window comes earlier, while it still loads its theme and leaves new windows unmapped.
  bool wait_for_window_manager(Display* display) const {
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    bool framed = false;
    for (int i = 0; i < 200 && !framed; ++i) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      XWindowAttributes attributes;
      if (XQueryTree(display, probe, &root, &parent, &children, &n) != 0) {
        if (children != nullptr) XFree(children);
        framed = parent != root && XGetWindowAttributes(display, probe, &attributes) != 0 &&
                 attributes.map_state == IsViewable;
      }
      if (!framed) std::this_thread::sleep_for(50ms);
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return framed;
  }

 private:
  static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                     int close_fd) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(extra_env.begin(), extra_env.end(),
                       [&](const std::string& x) { return x.rfind(key, 0) == 0; }))
        env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> args, env;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      // A test that dies (a box that could not be closed aborts it) takes its server along.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (close_fd >= 0) close(close_fd);
      // The server's and the window manager's chatter is not the test's.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvpe(args[0], args.data(), env.data());
      _exit(127);
    }
    return pid > 0 ? pid : 0;
  }

  std::string saved_display_;
  std::string name_;
  std::string config_;
  pid_t xvfb_ = 0;
  pid_t wm_ = 0;
};

class x11dialogsTyped : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << "cannot start a server of the test's own";
    for (int i = 0; i < 30 && display_ == nullptr; ++i) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(display_, nullptr);
    if (GetParam()) {
      ASSERT_TRUE(server_.wait_for_window_manager(display_)) << "openbox did not start";
    }
    previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
      XSetErrorHandler(previous_handler_);
    }
  }

  PrivateServer server_{GetParam()};
  Display* display_ = nullptr;
  XErrorHandler previous_handler_ = nullptr;
};

std::string with_window_manager(const testing::TestParamInfo<bool>& info) {
  return info.param ? "openbox" : "NoWindowManager";
}

TEST_P(x11dialogsTyped, KeysTypedOnTheKeyboardAnswerTheBox) {
  struct Case {
    Box box;
    std::vector<std::string> keys;  // typed one after another; only the last may answer
    bool expected;
  };
  const std::vector<Case> cases = {
      {Box::kYesNo, {"y"}, true},
      {Box::kYesNo, {"n"}, false},
      {Box::kYesNo, {"shift+y"}, true},
      {Box::kYesNo, {"Return"}, true},
      {Box::kYesNo, {"space"}, true},
      {Box::kYesNo, {"Tab", "Return"}, false},
      {Box::kYesNo, {"Tab", "space"}, false},
      {Box::kYesNo, {"Tab", "Tab", "Return"}, true},
      {Box::kYesNo, {"shift+Tab", "KP_Enter"}, false},
      {Box::kYesNo, {"Right", "space"}, false},
      {Box::kYesNo, {"Down", "Return"}, false},
      {Box::kYesNo, {"Right", "Left", "Return"}, true},
      {Box::kYesNo, {"Up", "space"}, false},
      {Box::kYesNo, {"Right", "Right", "space"}, true},
      {Box::kYesNo, {"Tab", "y"}, true},
      {Box::kYesNo, {"Escape", "x", "n"}, false},
      {Box::kOk, {"Tab", "Right", "Return"}, true},
      {Box::kOk, {"y", "n", "space"}, true},
      {Box::kOk, {"Escape"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string keys;
    for (const std::string& k : c.keys) keys += k + " ";
    SCOPED_TRACE(keys);
    RunningBox box(display_, c.box, "zok typed " + std::to_string(n++),
                   "Line:198\nUnprintable error\nContinue?");
    ASSERT_NE(box.window(), 0u) << "box window not found";
    ASSERT_TRUE(box.focused()) << "the box does not have the keyboard focus";
    for (size_t i = 0; i < c.keys.size(); ++i) {
      box.type(c.keys[i]);
      if (i + 1 < c.keys.size()) {
        EXPECT_FALSE(box.answered(300ms)) << "answered at " << c.keys[i];
      }
    }
    EXPECT_EQ(box.answer(), std::optional<bool>(c.expected));
  }
}

// A top-level window as the reporter's own or another program's, told apart by _NET_WM_PID as the box
// tells them apart.
class PlainWindow {
 public:
  PlainWindow(Display* display, const char* name, long pid,
              const std::function<void(Window)>& before_map = nullptr)
      : display_(display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 300, 200, 0, 0, 0);
    XStoreName(display, window_, name);
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    if (before_map) before_map(window_);
    XMapRaised(display, window_);
    XSync(display, False);
  }
  ~PlainWindow() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  Window id() const { return window_; }
  Window focus() const {
    Window focus = 0;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  // A window manager focuses a new window itself; without one it gets the focus as the user's click would
  // give it.
  bool wait_for_focus() const {
    for (int i = 0; i < 100 && focus() != window_; ++i) {
      XWindowAttributes attributes;
      if (i >= 25 && XGetWindowAttributes(display_, window_, &attributes) != 0 &&
          attributes.map_state == IsViewable)
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
      XSync(display_, False);
      std::this_thread::sleep_for(20ms);
    }
    return focus() == window_;
  }

 private:
  Display* display_;
  Window window_;
};

// The desktop in use: the keyboard is in the reporter's own window or in another program's, and the box that
// comes up takes it.
TEST_P(x11dialogsTyped, TakesTheFocusFromTheWindowInUse) {
  struct Case {
    const char* what;
    bool own;    // the reporter's window rather than another program's
    bool owner;  // given to the box as its owner
  };
  const std::vector<Case> cases = {
      {"the reporter's window, which owns the box", true, true},
      {"the reporter's window, not yet known to the box", true, false},
      {"another program's window", false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlainWindow before(display_, c.what, c.own ? getpid() : getppid());
    ASSERT_TRUE(before.wait_for_focus()) << "the window did not get the focus";
    RunningBox box(display_, Box::kYesNo, "zok in use " + std::to_string(n++), "Continue?",
                   c.owner ? before.id() : 0);
    ASSERT_NE(box.window(), 0u);
    EXPECT_TRUE(box.focused());
    box.type("n");
    EXPECT_EQ(box.answer(), std::optional<bool>(false));
  }
}

// The reporter's window may come up after the box (a failure before its first screen): a window manager
// focuses the new window, and the box takes the keyboard back, as a system-modal box keeps it.
TEST_P(x11dialogsTyped, KeepsTheFocusFromTheReportersWindow) {
  RunningBox box(display_, Box::kYesNo, "zok kept", "Continue?");
  ASSERT_NE(box.window(), 0u);
  ASSERT_TRUE(box.focused());
  PlainWindow later(display_, "zok reporter", getpid());
  XSetInputFocus(display_, later.id(), RevertToParent, CurrentTime);
  XSync(display_, False);
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    std::this_thread::sleep_for(20ms);
    back = box.focused();
  }
  EXPECT_TRUE(back) << "the reporter's window kept the focus";
  box.type("y");
  EXPECT_EQ(box.answer(), std::optional<bool>(true));

  // Another program's window that the user turns to keeps the keyboard.
  RunningBox second(display_, Box::kOk, "zok left alone", "Fatal.");
  ASSERT_NE(second.window(), 0u);
  PlainWindow other(display_, "zok other program", getppid());
  ASSERT_TRUE(other.wait_for_focus());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(other.focus(), other.id()) << "the box took the focus from another program";
  second.key("Return");
  EXPECT_EQ(second.answer(), std::optional<bool>(true));
}

// The heavier frame of the default button goes with the focus, so that the user sees what Enter presses.
TEST_P(x11dialogsTyped, FocusedButtonIsTheOneWithTheHeavyFrame) {
  RunningBox box(display_, Box::kYesNo, "zok frame", "Continue?");
  ASSERT_NE(box.window(), 0u);
  ASSERT_TRUE(box.focused());
  const Layout& layout = box.layout();
  const unsigned long black = BlackPixel(display_, DefaultScreen(display_));
  // The inner frame's left edge, halfway down the button, for each button.
  auto heavy = [&] {
    std::vector<bool> framed;
    for (int attempt = 0; attempt < 20; ++attempt) {
      framed.clear();
      XImage* image =
          XGetImage(display_, box.window(), 0, 0, layout.width, layout.height, AllPlanes, ZPixmap);
      if (image == nullptr) return framed;
      for (const x11_dialog::Rect& r : layout.buttons)
        framed.push_back(XGetPixel(image, r.x + 2, r.y + r.height / 2) == black);
      const bool drawn = XGetPixel(image, layout.buttons[0].x, layout.buttons[0].y + 2) == black;
      XDestroyImage(image);
      if (drawn) break;
      std::this_thread::sleep_for(50ms);
    }
    return framed;
  };
  EXPECT_EQ(heavy(), (std::vector<bool>{true, false}));
  box.type("Tab");
  std::vector<bool> after;
  for (int i = 0; i < 20 && after != std::vector<bool>{false, true}; ++i) {
    std::this_thread::sleep_for(50ms);
    after = heavy();
  }
  EXPECT_EQ(after, (std::vector<bool>{false, true}));
  box.type("Return");
  EXPECT_EQ(box.answer(), std::optional<bool>(false));
}

// The pixels of a window manager's title bar that are not its background: each row of the bar is one
// colour (a vertical gradient), so everything else in it is the title, the icon and the buttons.
long title_bar_ink(Display* display, Window client) {
  Window root = 0, frame = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, client, &root, &frame, &children, &n) == 0 || frame == root) return -1;
  if (children != nullptr) XFree(children);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, frame, &attributes) == 0) return -1;
  // Read off the screen: the frame may have a visual of its own that its image cannot be read in.
  int frame_x = 0, frame_y = 0, x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, frame, root, 0, 0, &frame_x, &frame_y, &child);
  XTranslateCoordinates(display, client, frame, 0, 0, &x, &y, &child);
  if (y <= 0) return -1;
  XImage* image = XGetImage(display, root, frame_x, frame_y, attributes.width, y, AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  long ink = 0;
  for (int row = 0; row < y; ++row) {
    std::vector<unsigned long> pixels;
    for (int col = 0; col < attributes.width; ++col) pixels.push_back(XGetPixel(image, col, row));
    std::vector<unsigned long> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    unsigned long background = sorted[0];
    size_t best = 0;
    for (size_t i = 0; i < sorted.size();) {
      size_t j = i;
      while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
      if (j - i > best) {
        best = j - i;
        background = sorted[i];
      }
      i = j;
    }
    ink += std::count_if(pixels.begin(), pixels.end(), [&](unsigned long p) { return p != background; });
  }
  XDestroyImage(image);
  return ink;
}

// A fixed-size dialog window like the box, as wide as any title needs: the window manager's whole title.
class ReferenceDialog : public PlainWindow {
 public:
  ReferenceDialog(Display* display, const std::string& caption)
      : PlainWindow(display, caption.c_str(), getppid(), [&](Window w) {
          XSizeHints size{};
          size.flags = PMinSize | PMaxSize;
          size.min_width = size.max_width = 600;
          size.min_height = size.max_height = 100;
          XSetWMNormalHints(display, w, &size);
          const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
          XChangeProperty(display, w, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
        }) {}
};

// A window manager shortens a title that its bar cannot hold ("Unh... r #9"): the box leaves it whole.
TEST_P(x11dialogsTyped, WideEnoughForItsCaption) {
  struct Case {
    const char* caption;
    const char* text;
    Box box;
  };
  const std::vector<Case> cases = {
      {"Unhandled Error #9", "Line:198\nUnprintable error\nContinue?", Box::kYesNo},
      {"Unhandled Error #4294967295", "Line:-2147483648\nUnprintable error\nContinue?", Box::kYesNo},
      {"Critical Error #18", "Out of memory", Box::kOk},
      {"Critical Error", "Division by zero", Box::kOk},
  };
  x11_dialog::DialogFont font(display_);
  const x11_dialog::TextMeasure measure = font.measure();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    long whole = -1;
    if (GetParam()) {
      ReferenceDialog reference(display_, c.caption);
      ASSERT_TRUE(reference.wait_for_focus());
      // The bar is drawn once the window manager has framed and focused the window.
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(50ms);
        whole = title_bar_ink(display_, reference.id());
      }
      ASSERT_GT(whole, 0) << "no title bar on the reference window";
    }
    RunningBox box(display_, c.box, c.caption, c.text);
    ASSERT_NE(box.window(), 0u);
    ASSERT_TRUE(box.focused());
    const std::string info = run("xwininfo -id " + box.id());
    EXPECT_EQ(xwininfo_value(info, "Width"), box.layout().width);
    EXPECT_GT(box.layout().width, measure.width(c.caption)) << "narrower than its caption in its own font";
    if (GetParam()) {
      long shown = -1;
      for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(50ms);
        shown = title_bar_ink(display_, box.window());
      }
      EXPECT_EQ(shown, whole) << "the window manager shortened the title";
    }
    if (c.box == Box::kYesNo) {
      box.key("n");
      EXPECT_EQ(box.answer(), std::optional<bool>(false));
    } else {
      box.key("Return");
      EXPECT_EQ(box.answer(), std::optional<bool>(true));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, x11dialogsTyped, testing::Values(false, true), with_window_manager);

}  // namespace
}  // namespace zok::platform
