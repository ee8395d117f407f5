// The hook in a crashing program: the reporter (a stub that records its start) must start exactly once,
// detached, with the install-time environment, and the program must still die of its own signal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ASan reports the faults it handles itself (SEGV, BUS, FPE) and then aborts; the hook chains to it.
const bool kAddressSanitizer = std::string(ZOK_HOOK_SANITIZE) == "address";
const bool kSanitizer = std::string(ZOK_HOOK_SANITIZE) != "";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string first_line(const fs::path& path) {
  std::string text = read_file(path);
  return text.substr(0, text.find('\n'));
}

bool core_dumps_to_a_file() {
  const std::string pattern = first_line("/proc/sys/kernel/core_pattern");
  return !pattern.empty() && pattern[0] != '|';
}

struct Outcome {
  int status = 0;
  pid_t pid = 0;
  std::string err;
  // With the output on a pipe: whether the pipe reached its end once the program had ended.
  bool output_ended = false;
};

constexpr uid_t kNobody = 65534;

struct RunOptions {
  std::vector<std::string> env;
  int seconds = 30;
  // Runs the program as nobody, which has no rights of its own to pass on.
  bool as_nobody = false;
  // Standard output and error go to one pipe, read to its end.
  bool output_to_pipe = false;
};

const char kLoopMessage[] =
    "zokcrash hook: the program crashed within a minute of its restart by the crash reporter, twice in a "
    "row; "
    "the reporter is not started again\n";

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reporter is orphaned as soon as the program dies: as subreaper the test gets it, can tell it
    // apart from strangers and collects every start before counting them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/zok-hook-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* dir : {"app", "out", "run", "away", "systemroot"}) fs::create_directory(root_ / dir);
    fs::copy_file(ZOK_HOOK_CRASHER, root_ / "app" / "crasher");
    fs::copy_file(ZOK_HOOK_STUB, root_ / "app" / "zokcrash");
  }
  void TearDown() override {
    release_and_reap();
    fs::remove_all(root_);
  }

  // Lets every stub end, and waits for all of them (bounded), so that no start can come after this.
  void release_and_reap() {
    std::ofstream(root_ / "out" / "release").close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) >= 0) {
      if (pid == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "a stub reporter did not end";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  Outcome run(const std::string& reporter, const std::string& how, std::vector<std::string> env = {}) {
    RunOptions options;
    options.env = std::move(env);
    return run(reporter, how, options);
  }

  Outcome run(const std::string& reporter, const std::string& how, RunOptions options) {
    std::vector<std::string>& env = options.env;
    env.push_back("ZOK_HOOK_TEST_OUT=" + (root_ / "out").string());
    env.push_back("ZOK_HOOK_TEST_AWAY=" + (root_ / "away").string());
    env.push_back("ZOK_HOOK_TEST_MARK=as installed");
    env.push_back("SYSTEMROOT=" + (root_ / "systemroot").string());
    env.push_back("PATH=/usr/bin:/bin");
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const std::string exe = (root_ / "app" / "crasher").string();
    const std::string err = (root_ / "stderr").string();
    const std::string cwd = (root_ / "run").string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(reporter.c_str()),
                            const_cast<char*>(how.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A pipe as standard input that stays open for the whole run: the reporter must not get it.
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    int output[2] = {-1, -1};
    if (options.output_to_pipe) {
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      if (options.output_to_pipe) {
        dup2(output[1], 1);
        dup2(output[1], 2);
      } else {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
      }
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &unlimited);
      if (chdir(cwd.c_str()) != 0) _exit(120);
      if (options.as_nobody && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                                setresuid(kNobody, kNobody, kNobody) != 0)) {
        _exit(122);
      }
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(121);
    }
    close(in[0]);
    if (options.output_to_pipe) close(output[1]);
    Outcome outcome;
    outcome.pid = pid;
    // Bounded: a hook that loops or hangs fails the test instead of stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (waitpid(pid, &outcome.status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &outcome.status, 0);
        ADD_FAILURE() << "the crashing program hung";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(in[1]);
    if (options.output_to_pipe) {
      // The program has ended: its output must end too, whatever it started.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      char buf[4096];
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{output[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(output[0], buf, sizeof buf);
        if (n <= 0) {
          outcome.output_ended = n == 0;
          break;
        }
        outcome.err.append(buf, static_cast<size_t>(n));
      }
      close(output[0]);
    } else {
      outcome.err = read_file(err);
    }
    return outcome;
  }

  std::vector<pid_t> starts() {
    std::vector<pid_t> pids;
    std::ifstream in(root_ / "out" / "starts");
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  static bool running(pid_t pid) {
    const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  void expect_reporter_started_once(const Outcome& outcome, const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const fs::path out = root_ / "out";
    auto recorded = [&] {
      return !starts().empty() && fs::exists(out / ("start." + std::to_string(starts()[0]) + ".done"));
    };
    while (!recorded() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(recorded()) << "the reporter was not started; stderr: " << outcome.err;
    const pid_t stub = starts()[0];
    EXPECT_TRUE(running(stub)) << "the reporter did not outlive the program";
    release_and_reap();
    const std::vector<pid_t> pids = starts();
    EXPECT_EQ(pids.size(), 1u) << "the reporter was started " << pids.size() << " times";
    const std::string base = (out / ("start." + std::to_string(stub))).string();
    EXPECT_EQ(first_line(base + ".sid"), std::to_string(stub)) << "not in a session of its own";
    // Its parent is the program, or already the test that took it over when the program died.
    const std::string parent = first_line(base + ".ppid");
    EXPECT_TRUE(parent == std::to_string(outcome.pid) || parent == std::to_string(getpid()) ||
                (!other_starter_.empty() && parent == other_starter_))
        << "started by " << parent << ", not by the program " << outcome.pid;
    EXPECT_EQ(first_line(base + ".cwd"), folder.string());
    EXPECT_EQ(first_line(base + ".stdin"), "/dev/null");
    EXPECT_EQ(first_line(base + ".stdout"), "/dev/null");
    EXPECT_EQ(first_line(base + ".stderr"), "/dev/null");
    const std::string env = "\n" + read_file(base + ".env");
    EXPECT_NE(env.find("\nZOK_HOOK_TEST_MARK=as installed\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nSYSTEMROOT=" + (root_ / "systemroot").string() + "\n"), std::string::npos) << env;
  }

  // The environment the reporter was started with, one variable a line, starting with a line feed.
  std::string reporter_env() {
    const std::vector<pid_t> pids = starts();
    if (pids.empty()) return "";
    return "\n" + read_file(root_ / "out" / ("start." + std::to_string(pids[0]) + ".env"));
  }

  void expect_died_of(const Outcome& outcome, int sig, bool own_handler = false) {
    if (kSanitizer) {
      // The sanitizer's handler, chained to, may end the process its own way; it must not look like a
      // clean exit, and its report must be there for the faults it handles.
      EXPECT_FALSE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << outcome.err;
      if (kAddressSanitizer && !own_handler && (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)) {
        EXPECT_NE(outcome.err.find("AddressSanitizer"), std::string::npos) << outcome.err;
      }
      return;
    }
    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << "status " << outcome.status << "; stderr: " << outcome.err;
    EXPECT_EQ(WTERMSIG(outcome.status), sig) << strsignal(WTERMSIG(outcome.status));
    // A program that ran with rights it was given is not dumpable.
    if (core_dumps_to_a_file() && !privileged_) {
      EXPECT_TRUE(WCOREDUMP(outcome.status)) << "no core dump";
    }
  }

  void expect_no_reporter() {
    release_and_reap();
    EXPECT_TRUE(starts().empty()) << "the reporter was started";
  }

  // The lines that a record of the stub holds.
  std::string record(const char* what) {
    const std::vector<pid_t> pids = starts();
    if (pids.empty()) return "";
    return read_file(root_ / "out" / ("start." + std::to_string(pids[0]) + "." + what));
  }

  fs::path root_;
  bool privileged_ = false;
  // A process of the program's own (a forked child) that may have started the reporter instead.
  std::string other_starter_;
};

struct Crash {
  const char* how;
  int sig;
  // The application's own handler, installed before the hook, took the sanitizer's place.
  bool own_handler = false;
};

class CrashKinds : public CrashHookTest, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashKinds, StartsTheReporterOnceAndDiesOfTheSignal) {
  const Outcome outcome = run("-", GetParam().how);
  expect_died_of(outcome, GetParam().sig, GetParam().own_handler);
  expect_reporter_started_once(outcome, root_ / "app");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CrashKinds,
    ::testing::Values(Crash{"null_write", SIGSEGV}, Crash{"abort", SIGABRT}, Crash{"divide", SIGFPE},
                      Crash{"illegal", SIGILL}, Crash{"overflow", SIGSEGV}, Crash{"thread_fault", SIGSEGV},
                      Crash{"thread_overflow", SIGSEGV}, Crash{"two_threads", SIGSEGV},
                      Crash{"prior_returns", SIGSEGV, true}, Crash{"prior_faults_nodefer", SIGSEGV, true},
                      Crash{"prior_aborts", SIGABRT, true}, Crash{"cures_then_crashes", SIGSEGV, true},
                      // `signal(sig, SIG_DFL); raise(sig);` in the handler before the hook, and the same
                      // through sigaction, for a fault and for abort().
                      Crash{"prior_reraises", SIGSEGV, true}, Crash{"prior_reraises_siginfo", SIGSEGV, true},
                      Crash{"prior_reraises_abort", SIGABRT, true},
                      Crash{"jumps_then_crashes", SIGSEGV, true},
                      Crash{"cures_once_then_crashes", SIGSEGV, true}),
    [](const auto& info) { return std::string(info.param.how); });

// A handler before the hook runs with its own signal blocked, as the kernel runs it, so that a raise of that
// signal inside it waits for the hook's verdict. The price: a fault of that same signal inside it (without
// SA_NODEFER) is the kernel's to end, at once; the hook never sees it.
TEST_F(CrashHookTest, AFaultOfItsOwnSignalInsideAnEarlierHandlerEndsTheProgramAsTheKernelDoes) {
  const Outcome outcome = run("-", "prior_faults");
  expect_died_of(outcome, SIGSEGV, true);
  expect_no_reporter();
}

TEST_F(CrashHookTest, AnEarlierHandlerOfTheApplicationStillRuns) {
  const Outcome outcome = run("-", "prior_returns");
  EXPECT_NE(outcome.err.find("prior handler ran"), std::string::npos) << outcome.err;
}

TEST_F(CrashHookTest, ARelativeReporterPathIsTakenAgainstTheWorkingDirectoryOfTheInstall) {
  fs::create_directory(root_ / "elsewhere");
  fs::copy_file(ZOK_HOOK_STUB, root_ / "elsewhere" / "reporter");
  const Outcome outcome = run("../elsewhere/reporter", "null_write");
  expect_died_of(outcome, SIGSEGV);
  expect_reporter_started_once(outcome, root_ / "elsewhere");
}

TEST_F(CrashHookTest, AReporterGoneAtCrashTimeStillLetsTheProgramDieOfItsSignal) {
  for (const char* how : {"remove_reporter", "unexecutable_reporter"}) {
    SCOPED_TRACE(how);
    const fs::path reporter = root_ / "app" / "reporter";
    fs::remove(reporter);
    fs::remove(root_ / "out" / "release");
    fs::copy_file(ZOK_HOOK_STUB, reporter);
    const Outcome outcome = run(reporter.string(), how);
    expect_died_of(outcome, SIGSEGV);
    expect_no_reporter();
  }
}

TEST_F(CrashHookTest, SwitchedOffItStartsNothing) {
  const Outcome outcome = run("-", "null_write", {"ZOKCRASH_HOOK=off", "ZOKCRASH_RESTARTED=1"});
  expect_died_of(outcome, SIGSEGV);
  expect_no_reporter();
  // The restart count still answers, from the variable left where it was.
  EXPECT_NE(outcome.err.find("crasher: restarts before the install: 2\ncrasher: restart variable after the "
                             "install: 1\ncrasher: restarts after the install: 2\n"),
            std::string::npos)
      << outcome.err;
}

// The application's own handler, installed before the hook, cures faults on a guarded page (by opening the
// page, or by jumping out of the handler); only the fault it gives back to the system is a crash.
TEST_F(CrashHookTest, FaultsTheProgramCuresItselfStartNoReporter) {
  struct Case {
    const char* how;
    const char* cured;
    bool crashes;
  };
  const Case cases[] = {{"cures", "crasher: 3 faults cured\n", false},
                        {"cures_then_crashes", "crasher: 3 faults cured\n", true},
                        {"jumps_then_crashes", "crasher: 3 faults cured\n", true},
                        {"cures_once_then_crashes", "crasher: 1 faults cured\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(root_ / "out" / "starts");
    fs::remove(root_ / "out" / "release");
    const Outcome outcome = run("-", c.how);
    EXPECT_NE(outcome.err.find(c.cured), std::string::npos) << outcome.err;
    if (c.crashes) {
      expect_died_of(outcome, SIGSEGV, true);
      expect_reporter_started_once(outcome, root_ / "app");
    } else {
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
          << "status " << outcome.status << "; stderr: " << outcome.err;
      expect_no_reporter();
    }
  }
}

// How many quick crashes in a row the program was started with, and what it then does.
struct Restart {
  const char* name;
  std::optional<std::string> given;  // ZOKCRASH_RESTARTED as the reporter hands it on; none: a user's start
  const char* how;
  // What the hook hands the next reporter; none: it starts no reporter.
  std::optional<std::string> handed;
  // What zok_crash_hook_restarts answers, before the install and after it.
  int restarts;
};

class Restarts : public CrashHookTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(Restarts, TheThirdQuickCrashInARowStartsNoReporter) {
  const Restart& r = GetParam();
  std::vector<std::string> env;
  if (r.given) env.push_back("ZOKCRASH_RESTARTED=" + *r.given);
  RunOptions options;
  options.env = env;
  options.seconds = 90;
  const Outcome outcome = run("-", r.how, options);
  expect_died_of(outcome, SIGSEGV);
  // The program's own environment no longer has it: what it starts was not restarted by the reporter.
  EXPECT_NE(outcome.err.find("crasher: restart variable after the install: unset\n"), std::string::npos)
      << outcome.err;
  const std::string restarts = std::to_string(r.restarts);
  EXPECT_NE(outcome.err.find("crasher: restarts before the install: " + restarts + "\n"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("crasher: restarts after the install: " + restarts + "\n"), std::string::npos)
      << outcome.err;
  if (r.handed) {
    expect_reporter_started_once(outcome, root_ / "app");
    EXPECT_NE(reporter_env().find("\nZOKCRASH_RESTARTED=" + *r.handed + "\n"), std::string::npos)
        << reporter_env();
    EXPECT_EQ(outcome.err.find(kLoopMessage), std::string::npos) << outcome.err;
  } else {
    expect_no_reporter();
    EXPECT_NE(outcome.err.find(kLoopMessage), std::string::npos) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loop, Restarts,
    ::testing::Values(Restart{"started_by_the_user", std::nullopt, "null_write", "0", 0},
                      Restart{"first_quick_crash", "0", "null_write", "1", 1},
                      Restart{"second_quick_crash", "1", "null_write", std::nullopt, 2},
                      // The count is the hook's own; anything else in it reads as a first restart.
                      Restart{"unreadable_count", "many", "null_write", "1", 1},
                      Restart{"crash_after_a_minute", "1", "late_null_write", "0", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole loop, with a stand-in reporter that restarts the program at once as the real one does at its
// end: the program crashes at once every time, and the reporter runs twice.
TEST_F(CrashHookTest, AProgramThatAlwaysCrashesAtOnceEndsAfterTwoReporters) {
  fs::remove(root_ / "app" / "zokcrash");
  fs::copy_file(fs::path(ZOK_HOOK_STUB).parent_path() / "restarting_reporter", root_ / "app" / "zokcrash");
  const Outcome outcome = run("-", "null_write");
  expect_died_of(outcome, SIGSEGV);
  // Every restarted program and reporter comes back to the test; the chain must end by itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) >= 0 && std::chrono::steady_clock::now() < deadline) {
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(pid, 0) << "the restarts went on for 30 s";
  release_and_reap();
  std::vector<std::string> handed;
  std::ifstream in(root_ / "out" / "starts");
  for (std::string line; std::getline(in, line);) handed.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(handed, (std::vector<std::string>{"0", "1"}));
  const std::string restarted = read_file(root_ / "out" / "restarted.err");
  std::size_t messages = 0;
  for (std::size_t at = restarted.find(kLoopMessage); at != std::string::npos;
       at = restarted.find(kLoopMessage, at + 1)) {
    ++messages;
  }
  EXPECT_EQ(messages, 1u) << restarted;
}

// A child forked without exec runs with the hook but is not the program: it starts no reporter, and its crash
// is no step of its parent's crash loop, until it installs the hook itself.
TEST_F(CrashHookTest, AForkedChildReportsOnlyOnceItInstallsTheHookItself) {
  struct Case {
    const char* how;
    std::optional<std::string> given;  // the parent's ZOKCRASH_RESTARTED
    bool reports;
  };
  const Case cases[] = {{"fork_child_crashes", std::nullopt, false},
                        {"fork_child_crashes", "1", false},
                        {"fork_child_installs", "1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + ", restarted " + c.given.value_or("unset"));
    fs::remove(root_ / "out" / "starts");
    fs::remove(root_ / "out" / "release");
    std::vector<std::string> env{"ZOK_HOOK_TEST_PARENT_EXITS=1"};
    if (c.given) env.push_back("ZOKCRASH_RESTARTED=" + *c.given);
    const Outcome outcome = run("-", c.how, env);
    // The parent goes on after its child's crash, and ends well.
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0)
        << "status " << outcome.status << "; stderr: " << outcome.err;
    const std::string child_died =
        kSanitizer ? "crasher: the child died of signal" : "crasher: the child died of signal 11\n";
    EXPECT_NE(outcome.err.find(child_died), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(kLoopMessage), std::string::npos) << outcome.err;
    const std::size_t at = outcome.err.find("crasher: forked child ");
    other_starter_ =
        at == std::string::npos ? "" : outcome.err.substr(at + 22, outcome.err.find('\n', at) - at - 22);
    if (c.reports) {
      expect_reporter_started_once(outcome, root_ / "app");
      // Its own first crash: no restart of its parent's carried over.
      EXPECT_NE(reporter_env().find("\nZOKCRASH_RESTARTED=0\n"), std::string::npos) << reporter_env();
    } else {
      expect_no_reporter();
    }
  }
}

// libsigsegv installs its handlers at an explicit call, replacing the one before without chaining to it: the
// hook installed after that call, or put back by zok_crash_hook_reinstall, still sees the real crash, while
// the faults the library cures (a guarded page, a stack overflow it leaves by a jump) start nothing.
TEST_F(CrashHookTest, ALibraryThatReplacesTheHandlerAtACallKeepsTheHookWhenItComesFirst) {
  if (!ZOK_HOOK_HAVE_SIGSEGV) GTEST_SKIP() << "libsigsegv-dev is not installed (scripts/deps installs it)";
  struct Case {
    const char* how;
    const char* cured;
    bool reports;
  };
  const Case cases[] = {{"sigsegv_before", "crasher: 3 faults cured\n", true},
                        {"sigsegv_reinstall", "crasher: 3 faults cured\n", true},
                        {"stackoverflow_reinstall", "crasher: 1 overflows left\n", true},
                        // Called after the hook without the reinstall, the library hides it.
                        {"sigsegv_after", "crasher: 3 faults cured\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(root_ / "out" / "starts");
    fs::remove(root_ / "out" / "release");
    const Outcome outcome = run("-", c.how);
    EXPECT_NE(outcome.err.find(c.cured), std::string::npos) << outcome.err;
    expect_died_of(outcome, SIGSEGV, true);
    if (c.reports) {
      expect_reporter_started_once(outcome, root_ / "app");
    } else {
      expect_no_reporter();
    }
  }
}

// A program with a file capability, run by an ordinary user with equal ids, that raised the capability into
// its inheritable (and ambient) set: the reporter, what the reporter starts, and the restarted program hold
// none of it; a program with a file capability of its own gets it again from its file.
class Capabilities : public CrashHookTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Capabilities, NeitherTheReporterNorWhatItStartsHoldsThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the crasher a file capability and run it as nobody";
  if (std::system("command -v setcap >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setcap is missing (libcap2-bin; scripts/deps installs it)";
  }
  privileged_ = true;
  fs::permissions(root_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(root_ / "out", fs::perms::all);
  const fs::path crasher = root_ / "app" / "crasher";
  ASSERT_EQ(std::system(("setcap cap_net_raw+eip '" + crasher.string() + "'").c_str()), 0);
  RunOptions options;
  options.as_nobody = true;
  options.env = {"ZOK_HOOK_TEST_RESTART=caps_print"};
  const Outcome outcome = run("-", GetParam(), options);
  ASSERT_NE(outcome.err.find("crasher: CAP_NET_RAW raised\n"), std::string::npos) << outcome.err;
  expect_died_of(outcome, SIGSEGV);
  expect_reporter_started_once(outcome, root_ / "app");
  const std::string none =
      "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
      "CapAmb:\t0000000000000000\n";
  EXPECT_EQ(record("caps"), none) << "the reporter";
  EXPECT_EQ(record("child_caps"), none) << "a program the reporter starts";
  EXPECT_EQ(record("restarted"),
            "CapInh:\t0000000000000000\nCapPrm:\t0000000000002000\nCapEff:\t0000000000002000\n"
            "CapAmb:\t0000000000000000\n")
      << "the restarted program, from its own file";
}

INSTANTIATE_TEST_SUITE_P(Rights, Capabilities, ::testing::Values("caps_ambient", "caps_inheritable"));

// A setuid or setgid program run by a user without those rights: its reporter runs with the user's ids alone.
class Privileged : public CrashHookTest, public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(Privileged, TheReporterGetsTheRightsOfTheUserAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a setuid program and run it as nobody";
  privileged_ = true;
  fs::permissions(root_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  fs::permissions(root_ / "out", fs::perms::all);
  const fs::path crasher = root_ / "app" / "crasher";
  ASSERT_EQ(chown(crasher.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(crasher.c_str(), static_cast<mode_t>(0755 | GetParam().second)), 0);
  RunOptions options;
  options.as_nobody = true;
  const Outcome outcome = run("-", "null_write", options);
  expect_died_of(outcome, SIGSEGV);
  expect_reporter_started_once(outcome, root_ / "app");
  const std::vector<pid_t> pids = starts();
  ASSERT_FALSE(pids.empty());
  const std::string ids = read_file(root_ / "out" / ("start." + std::to_string(pids[0]) + ".ids"));
  EXPECT_EQ(ids, "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n");
}

INSTANTIATE_TEST_SUITE_P(Rights, Privileged,
                         ::testing::Values(std::make_pair("setuid", S_ISUID),
                                           std::make_pair("setgid", S_ISGID)),
                         [](const auto& info) { return std::string(info.param.first); });

// `zok | tee`, `$(zok)`: the program's output ends with the program, while its reporter still runs.
TEST_F(CrashHookTest, TheProgramsOutputEndsWithTheProgram) {
  RunOptions options;
  options.output_to_pipe = true;
  const Outcome outcome = run("-", "null_write", options);
  expect_died_of(outcome, SIGSEGV);
  EXPECT_TRUE(outcome.output_ended) << "the output did not end; read: " << outcome.err;
  EXPECT_NE(outcome.err.find("crasher: restart variable"), std::string::npos) << outcome.err;
  // Still running when the output ended: the stub waits for the release.
  expect_reporter_started_once(outcome, root_ / "app");
}

}  // namespace
