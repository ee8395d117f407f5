// A single-instance editor as the ones the reporter does not know: the first copy becomes the instance and
// shows each document in a window of its own titled "<name> - Stub editor"; a later copy given a file hands
// it to the instance over a socket and exits at once. The instance ends when its last window is closed.
// With ZOK_E2E_EDITOR_WINDOWS=none it shows no window for the documents handed to it (and stays until
// killed).
// usage: zok_e2e_stub_editor FILE   (the socket is $ZOK_E2E_EDITOR_SOCKET)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

sockaddr_un address(const char* path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  return a;
}

bool hand_over(const char* socket_path, const std::string& file) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = address(socket_path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string line = file + "\n";
  const bool sent = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return sent;
}

class Instance {
 public:
  explicit Instance(Display* d) : d_(d) {
    delete_ = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
  }

  void open(const std::string& file) {
    if (std::getenv("ZOK_E2E_EDITOR_WINDOWS") != nullptr &&
        std::strcmp(std::getenv("ZOK_E2E_EDITOR_WINDOWS"), "none") == 0 && !windows_.empty())
      return;
    const std::string name = file.substr(file.rfind('/') + 1) + " - Stub editor";
    const Window w =
        XCreateSimpleWindow(d_, DefaultRootWindow(d_), 100 + 30 * static_cast<int>(windows_.size()), 100, 400,
                            200, 0, 0, WhitePixel(d_, DefaultScreen(d_)));
    XTextProperty text{};
    char* title = const_cast<char*>(name.c_str());
    XStringListToTextProperty(&title, 1, &text);
    XClassHint hint{const_cast<char*>("stubeditor"), const_cast<char*>("Stubeditor")};
    // Sets WM_NAME and WM_CLIENT_MACHINE too.
    XSetWMProperties(d_, w, &text, &text, nullptr, 0, nullptr, nullptr, &hint);
    XFree(text.value);
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()),
                    static_cast<int>(name.size()));
    const long pid = getpid();
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSetWMProtocols(d_, w, &delete_, 1);
    XMapWindow(d_, w);
    XFlush(d_);
    windows_[w] = file;
  }

  // False once the last window has gone.
  bool handle(const XEvent& e) {
    if (e.type == ClientMessage && e.xclient.message_type == protocols_ &&
        static_cast<Atom>(e.xclient.data.l[0]) == delete_) {
      XDestroyWindow(d_, e.xclient.window);
      XFlush(d_);
      windows_.erase(e.xclient.window);
      return !windows_.empty();
    }
    return true;
  }

 private:
  Display* d_;
  Atom delete_, protocols_;
  std::map<Window, std::string> windows_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* socket_path = std::getenv("ZOK_E2E_EDITOR_SOCKET");
  if (argc != 2 || socket_path == nullptr) {
    std::fprintf(stderr, "usage: ZOK_E2E_EDITOR_SOCKET=PATH %s FILE\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  if (hand_over(socket_path, file)) return 0;

  // The first copy: the instance.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  unlink(socket_path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = address(socket_path);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 8) != 0)
    return 1;
  Instance instance(d);
  instance.open(file);
  const bool windowless = std::getenv("ZOK_E2E_EDITOR_WINDOWS") != nullptr;
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (!instance.handle(e) && !windowless) {
        unlink(socket_path);
        return 0;
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      const int client = accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::string got;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = read(client, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
      close(client);
      if (!got.empty() && got.back() == '\n') got.pop_back();
      if (!got.empty()) instance.open(got);
    }
  }
}
