// The hook in a crashing program: the reporter (a stub that records its start) must start exactly once,
// detached, with the install-time environment, and the program must still die of its own signal.
#include <fcntl.h>
#include <gtest/gtest.h>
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
};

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
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_CORE, &unlimited);
      if (chdir(cwd.c_str()) != 0) _exit(120);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(121);
    }
    close(in[0]);
    Outcome outcome;
    outcome.pid = pid;
    // Bounded: a hook that loops or hangs fails the test instead of stalling the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
    outcome.err = read_file(err);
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
    EXPECT_TRUE(parent == std::to_string(outcome.pid) || parent == std::to_string(getpid()))
        << "started by " << parent << ", not by the program " << outcome.pid;
    EXPECT_EQ(first_line(base + ".cwd"), folder.string());
    EXPECT_EQ(first_line(base + ".stdin"), "/dev/null");
    const std::string env = "\n" + read_file(base + ".env");
    EXPECT_NE(env.find("\nZOK_HOOK_TEST_MARK=as installed\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nSYSTEMROOT=" + (root_ / "systemroot").string() + "\n"), std::string::npos) << env;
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
    if (core_dumps_to_a_file()) {
      EXPECT_TRUE(WCOREDUMP(outcome.status)) << "no core dump";
    }
  }

  void expect_no_reporter() {
    release_and_reap();
    EXPECT_TRUE(starts().empty()) << "the reporter was started";
  }

  fs::path root_;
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

INSTANTIATE_TEST_SUITE_P(Faults, CrashKinds,
                         ::testing::Values(Crash{"null_write", SIGSEGV}, Crash{"abort", SIGABRT},
                                           Crash{"divide", SIGFPE}, Crash{"illegal", SIGILL},
                                           Crash{"overflow", SIGSEGV}, Crash{"thread_fault", SIGSEGV},
                                           Crash{"thread_overflow", SIGSEGV}, Crash{"two_threads", SIGSEGV},
                                           Crash{"prior_returns", SIGSEGV, true},
                                           Crash{"prior_faults", SIGSEGV, true}),
                         [](const auto& info) { return std::string(info.param.how); });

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
  const Outcome outcome = run("-", "null_write", {"ZOKCRASH_HOOK=off"});
  expect_died_of(outcome, SIGSEGV);
  expect_no_reporter();
}

}  // namespace
