#include "host/platform/window_system.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
// Xlib's macros (None, Bool...) come after gtest so that they cannot clash with it; SDL_syswm.h brings
// Xlib in too.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "tests/host/platform/linux/in_child.h"
#include "tests/host/platform/linux/temp_folder.h"
#include "tests/host/platform/linux/x11_test_support.h"

namespace zok::platform {
namespace {

// Classic SDL 1.2 throws away the events queued while it sets up a new mode's image. The fixture does the
// same to a key release, which leaves SDL holding down a key the server has let go of.
class ModeChangeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server";
    // The dialog tests type on the server's keyboard; none may hold a key down while this one asks the
    // server which keys are down.
    lock_fd_ = x11_test::lock_display();
    ASSERT_GE(lock_fd_, 0);

    ASSERT_EQ(system_.start_video([] {}), "");
    ASSERT_NE(SDL_SetVideoMode(64, 48, 8, SDL_SWSURFACE), nullptr) << SDL_GetError();
    system_.window_created();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_GT(SDL_GetWMInfo(&info), 0);
    sdl_display_ = info.info.x11.display;
    window_ = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    sender_ = XOpenDisplay(nullptr);
    ASSERT_NE(sender_, nullptr);
    return_code_ = XKeysymToKeycode(sender_, XStringToKeysym("Return"));
    ASSERT_NE(return_code_, 0);
  }
  void TearDown() override {
    if (sender_) XCloseDisplay(sender_);
    SDL_Quit();
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  // Sent to the window itself: the server's keyboard stays untouched, so no key is down on it.
  void send(int type) {
    x11_test::send_key(sender_, window_, return_code_, type);
    XSync(sender_, False);
  }
  // What SDL made of everything sent so far: the number of presses of Return it reported.
  int presses() {
    XSync(sdl_display_, False);
    int n = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_RETURN) ++n;
    return n;
  }
  void release_thrown_away() {
    send(KeyRelease);
    XSync(sdl_display_, True);
  }

  WindowSystem system_;
  Display* sdl_display_ = nullptr;
  Display* sender_ = nullptr;
  Window window_ = 0;
  KeyCode return_code_ = 0;
  int lock_fd_ = -1;
};

TEST_F(ModeChangeKeys, AKeyWhoseReleaseWasThrownAwayIsPressedAgainAfterwards) {
  if (SDL_Linked_Version()->patch >= 50) GTEST_SKIP() << "sdl12-compat throws no events away";
  send(KeyPress);
  ASSERT_EQ(presses(), 1);
  release_thrown_away();
  ASSERT_EQ(SDL_GetKeyState(nullptr)[SDLK_RETURN], SDL_PRESSED) << "the fixture did not lose the release";
  // Left like this, SDL takes the next press for one that changes nothing and drops it.
  send(KeyPress);
  ASSERT_EQ(presses(), 0);
  send(KeyRelease);
  ASSERT_EQ(presses(), 0);

  send(KeyPress);
  ASSERT_EQ(presses(), 1);
  release_thrown_away();
  system_.mode_changed();
  send(KeyPress);
  EXPECT_EQ(presses(), 1);
}

constexpr const char* kLocaleTree = "/usr/share/X11/locale";

// The folders of a copy of Xlib's locale tree that hold a compose table: watched for reads, since what
// SDL's start reads of them shows nowhere else.
std::vector<std::string> locale_compose_folders(const std::string& root) {
  std::vector<std::string> folders;
  if (DIR* dir = opendir(root.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string folder = root + "/" + entry->d_name;
      if (entry->d_name[0] != '.' && access((folder + "/Compose").c_str(), R_OK) == 0)
        folders.push_back(folder);
    }
    closedir(dir);
  }
  return folders;
}

// The names of the files called Compose, or named `own`, that were read since the watch began.
std::string opened_tables(int watch, const std::string& own) {
  std::string opened;
  alignas(inotify_event) char buf[8192];
  ssize_t n;
  while ((n = read(watch, buf, sizeof buf)) > 0) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      const std::string name = e->len ? e->name : "";
      if (name == "Compose" || name == own) opened += (opened.empty() ? "" : " ") + name;
      at += sizeof(inotify_event) + e->len;
    }
  }
  return opened.empty() ? "none" : opened;
}

// Xlib reads the locale's compose table when SDL opens its input method, which is most of SDL's start: a
// table the user named is read instead, and otherwise none; either way the programs started afterwards get
// XCOMPOSEFILE as it was.
TEST(ComposeTable, OnlyTheUsersOwnIsReadAtTheStartAndTheVariableStaysAsItWas) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server";
  if (locale_compose_folders(kLocaleTree).empty()) GTEST_SKIP() << "no compose tables of Xlib's locales here";
  struct Case {
    const char* name;
    const char* table;  // "XCOMPOSEFILE", ".XCompose" in the home folder, or nullptr
    std::string read;
    std::string variable_after;
  };
  const Case cases[] = {
      {"no table of the user's", nullptr, "none", "unset"},
      {"a table named by XCOMPOSEFILE", "XCOMPOSEFILE", "own.compose", "set to the user's"},
      {"a ~/.XCompose", ".XCompose", ".XCompose", "unset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::string own = c.table && std::string(c.table) == ".XCompose" ? ".XCompose" : "own.compose";
    const std::string result = test_support::in_child([&] {
      // A UTF-8 locale, as most desktops have: its table is the long one.
      setenv("LC_ALL", "C.UTF-8", 1);
      setenv("HOME", home.path().c_str(), 1);
      unsetenv("XCOMPOSEFILE");
      if (c.table) {
        std::ofstream(home.file(own)) << "<x> <x> : \"Z\"\n";
        if (own == "own.compose") setenv("XCOMPOSEFILE", home.file(own).c_str(), 1);
      }
      const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      // Xlib reads its tables from a copy of its own (XLOCALEDIR): the reads that the watch sees are
      // this child's, whatever else runs on the machine meanwhile.
      const std::string tree = home.file("locale");
      std::error_code copied;
      std::filesystem::copy(kLocaleTree, tree, std::filesystem::copy_options::recursive, copied);
      if (copied) return "cannot copy " + std::string(kLocaleTree) + ": " + copied.message();
      setenv("XLOCALEDIR", tree.c_str(), 1);
      for (const std::string& folder : locale_compose_folders(tree))
        inotify_add_watch(watch, folder.c_str(), IN_ACCESS);
      inotify_add_watch(watch, home.path().c_str(), IN_ACCESS);
      WindowSystem system;
      if (const std::string why = system.start_video([] {}); !why.empty()) return why;
      const char* after = std::getenv("XCOMPOSEFILE");
      const std::string variable = !after                              ? "unset"
                                   : after == home.file("own.compose") ? "set to the user's"
                                                                       : std::string("set to ") + after;
      const std::string read = opened_tables(watch, own);
      SDL_Quit();
      return read + "|" + variable;
    });
    EXPECT_EQ(result, c.read + "|" + c.variable_after);
  }
}

}  // namespace
}  // namespace zok::platform
