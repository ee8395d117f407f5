// What zok_crash_hook_install leaves behind in the process, each case in a forked child of its own so that
// handlers and stacks do not carry over.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/host/platform/linux/in_child.h"
#include "zokcrash_hook.h"

namespace {

namespace fs = std::filesystem;
using zok::platform::test_support::in_child;

// handlers() compares its count with a literal 7, the length of this list. Adding or dropping a
// signal means changing that literal too, or a complete install would read as "mixed".
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

// "none", "hook" (every fatal signal on the alternate stack) or "mixed".
std::string handlers() {
  int hooked = 0;
  for (int sig : kSignals) {
    struct sigaction action {};
    // A null new action makes sigaction a pure query, so taking the state does not disturb it. A
    // signal counts only when both flags are set; one left at its default has neither.
    sigaction(sig, nullptr, &action);
    if ((action.sa_flags & SA_SIGINFO) && (action.sa_flags & SA_ONSTACK)) ++hooked;
  }
  return hooked == 0 ? "none" : hooked == 7 ? "hook" : "mixed";
}

// Reads the calling thread's alternate stack without setting one. SS_DISABLE marks a thread that
// has none, and a failed query counts as none too.
bool has_alt_stack() {
  stack_t stack{};
  return sigaltstack(nullptr, &stack) == 0 && !(stack.ss_flags & SS_DISABLE);
}

std::string state() {
  return std::string("handlers ") + handlers() + ", alt stack " + (has_alt_stack() ? "yes" : "no");
}

// Installs and tells the result and what changed; a sanitizer runtime may have given the thread an
// alternate stack before the test began.
std::string install_and_compare(const char* path) {
  const std::string before = state();
  const int error = zok_crash_hook_install(path);
  const std::string after = state();
  // A fresh install in a plain process reads "0; handlers none, alt stack no -> handlers hook, alt
  // stack yes". Only these summaries are compared, so swapping one handler for another with the
  // same flags would pass as unchanged.
  return std::to_string(error) + (after == before ? "; unchanged" : "; " + before + " -> " + after);
}

class HookInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/zok-hook-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "reporter") << "#!/bin/sh\n";
    std::ofstream(root_ / "plain") << "#!/bin/sh\n";
    // Set explicitly, so the umask plays no part: the two files hold the same text and differ in
    // the owner's execute bit.
    fs::permissions(root_ / "reporter", fs::perms::owner_all);
    fs::permissions(root_ / "plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(root_ / "folder");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(HookInstall, APathThatIsNoExecutableFileInstallsNothing) {
  struct Case {
    std::string path;
    int error;
  };
  // An empty path is an error of its own and does not mean the same as NULL, which starts the
  // search beside the program. The 5000 characters exceed Linux's 4096-byte path limit.
  const Case cases[] = {{(root_ / "missing").string(), ENOENT},
                        {(root_ / "folder").string(), EACCES},
                        {(root_ / "plain").string(), EACCES},
                        {(root_ / "missing" / "reporter").string(), ENOENT},
                        {"", ENOENT},
                        {std::string(5000, 'x'), ENAMETOOLONG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 80));
    EXPECT_EQ(in_child([&] { return install_and_compare(c.path.c_str()); }),
              std::to_string(c.error) + "; unchanged");
  }
}

TEST_F(HookInstall, WithoutAPathItLooksForZokcrashBesideTheProgram) {
  // The test program's folder holds no zokcrash.
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "zokcrash"));
  EXPECT_EQ(in_child([] { return install_and_compare(nullptr); }), std::to_string(ENOENT) + "; unchanged");
}

TEST_F(HookInstall, SwitchedOffByTheEnvironmentItInstallsNothing) {
  const std::string path = (root_ / "reporter").string();
  EXPECT_EQ(in_child([&] {
              // Set inside the child, so the variable never reaches the parent or later tests. The
              // path is a usable one, which leaves the switch as the reason that nothing is
              // installed, and that counts as success, 0.
              setenv("ZOKCRASH_HOOK", "off", 1);
              return install_and_compare(path.c_str());
            }),
            "0; unchanged");
}

// A thread's stack after init, and after exit: gone again unless someone else gave it one before.
void* thread_stacks(void*) {
  // Alternate stacks belong to single threads, so this must be read here, before init, to have
  // something to compare with after exit.
  const bool before = has_alt_stack();
  std::string* out = new std::string(zok_crash_hook_thread_init() == 0 ? "init" : "init failed");
  *out += has_alt_stack() ? ", after yes" : ", after no";
  zok_crash_hook_thread_exit();
  *out += has_alt_stack() == before ? ", exit as before" : ", exit changed";
  // On the heap because it outlives the thread; whoever joins the thread deletes it.
  return out;
}

TEST_F(HookInstall, InstalledItHandlesEveryFatalSignalOnAStackOfItsOwnAndOnlyOnce) {
  const std::string path = (root_ / "reporter").string();
  EXPECT_EQ(in_child([&] {
              std::string out = std::to_string(zok_crash_hook_install(path.c_str()));
              out += "; " + state();
              // Has to run in the same child as the first install, since a new child would start
              // without the hook and not give EALREADY.
              const int again = zok_crash_hook_install(path.c_str());
              out += "; again " + std::to_string(again);
              pthread_t thread;
              void* result = nullptr;
              if (pthread_create(&thread, nullptr, thread_stacks, nullptr) != 0) return out + "; no thread";
              pthread_join(thread, &result);
              std::string* thread_out = static_cast<std::string*>(result);
              out += "; thread: " + *thread_out;
              delete thread_out;
              return out;
            }),
            "0; handlers hook, alt stack yes; again " + std::to_string(EALREADY) +
                "; thread: init, after yes, exit as before");
}

void plain_handler(int) {}

// A handler set over the hook's after the install (as a library does at its own call), and the reinstall:
// the hook's handler is on every fatal signal again, and a second reinstall changes nothing.
TEST_F(HookInstall, TheReinstallPutsTheHandlerBackWhereAnotherReplacedIt) {
  const std::string path = (root_ / "reporter").string();
  // Each call before the look at the handlers it changed.
  auto step = [](const char* name, int result) { return std::string(name) + " " + std::to_string(result); };
  EXPECT_EQ(in_child([&] {
              // A sanitizer runtime may have handlers of its own there before the install.
              const std::string before = handlers();
              std::string out = step("before install", zok_crash_hook_reinstall());
              out += handlers() == before ? ", unchanged" : ", changed";
              zok_crash_hook_install(path.c_str());
              signal(SIGSEGV, plain_handler);
              signal(SIGBUS, plain_handler);
              out += "; replaced: " + handlers();
              out += "; " + step("reinstall", zok_crash_hook_reinstall());
              out += ", " + handlers();
              out += "; " + step("again", zok_crash_hook_reinstall());
              out += ", " + handlers();
              return out;
            }),
            "before install 0, unchanged; replaced: mixed; reinstall 0, hook; again 0, hook");
}

}  // namespace
