// The hook in a crashing Windows program: the reporter (a stub that records its start) must start exactly
// once, detached, from its own folder, with the install-time environment, and the program must still end
// with its own exception code. Each run goes in a job, so that the test can wait for every process that the
// run started before it counts the reporter's starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/platform/windows/scratch.h"

namespace {

using zok::test::exists;
using zok::test::read_all;
using zok::test::ScratchDir;
using zok::test::write_all;

constexpr DWORD kAccessViolation = 0xC0000005;
constexpr DWORD kIntegerDivideByZero = 0xC0000094;

std::string beside_this(const std::string& name) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  return path.substr(0, path.find_last_of('\\') + 1) + name;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string hex(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

struct Outcome {
  DWORD code = 0;
  std::string err;
  // With the output on a pipe: whether the pipe reached its end while the reporter still ran.
  bool output_ended = false;
};

// Reads a pipe on a thread of its own, so that nothing writing to it (the debugger that Wine starts for the
// crash writes its backtrace there) blocks on a full pipe, until its end or for at most a minute.
struct PipeReader {
  HANDLE pipe = nullptr;
  std::string text;
  bool ended = false;

  static DWORD WINAPI read_all_of(void* self) {
    PipeReader& reader = *static_cast<PipeReader*>(self);
    char buf[4096];
    for (int waited = 0; waited < 60000;) {
      DWORD available = 0;
      if (!PeekNamedPipe(reader.pipe, nullptr, 0, nullptr, &available, nullptr)) {
        reader.ended = GetLastError() == ERROR_BROKEN_PIPE;
        return 0;
      }
      DWORD n = 0;
      if (available > 0 && ReadFile(reader.pipe, buf, sizeof buf, &n, nullptr)) {
        reader.text.append(buf, n);
      } else {
        Sleep(10);
        waited += 10;
      }
    }
    return 0;
  }
};

struct RunOptions {
  std::vector<std::string> env;
  DWORD milliseconds = 30000;
  // Standard output and error go to one pipe, read to its end.
  bool output_to_pipe = false;
};

const char kLoopMessage[] =
    "zokcrash hook: the program crashed within a minute of its restart by the crash reporter, twice in a "
    "row; "
    "the reporter is not started again\r\n";

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"app", "out", "run", "away", "elsewhere"}) {
      ASSERT_TRUE(CreateDirectoryA((root_ / dir).c_str(), nullptr));
    }
    ASSERT_TRUE(CopyFileA(beside_this("crasher.exe").c_str(), (root_ / "app\\crasher.exe").c_str(), TRUE));
    ASSERT_TRUE(
        CopyFileA(beside_this("stub_reporter.exe").c_str(), (root_ / "app\\zokcrash.exe").c_str(), TRUE));
    // The desktop's own process (explorer.exe under Wine) starts with the first window on the desktop and
    // ends a while after the last one has gone. Started for the crasher's console, it would join the job and
    // be taken for a process of the crash; asked for here, it starts outside the job and stays for the test.
    ASSERT_NE(GetDesktopWindow(), nullptr);
    job_ = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job_, nullptr);
    // Whatever a failed test leaves running ends with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  void TearDown() override {
    release_and_wait();
    CloseHandle(job_);
  }

  // Lets every stub end and waits (bounded) until nothing of the run is left, so that no start can come
  // after this.
  void release_and_wait() {
    write_all(root_ / "out\\release", "");
    for (int waited = 0;; waited += 10) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                     sizeof accounting, nullptr)) {
        ADD_FAILURE() << "no job information: " << GetLastError();
        return;
      }
      if (accounting.ActiveProcesses == 0) return;
      if (waited > 30000) {
        ADD_FAILURE() << accounting.ActiveProcesses << " processes of the run did not end";
        return;
      }
      Sleep(10);
    }
  }

  // Waits (bounded) until the job holds the one process alone.
  bool wait_until_only(unsigned long pid) {
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[15];
    } ids{};
    for (int waited = 0; waited < 30000; waited += 10) {
      ids.list.NumberOfAssignedProcesses = 16;
      if (!QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
        return false;
      if (ids.list.NumberOfProcessIdsInList == 1 && ids.list.ProcessIdList[0] == pid) return true;
      Sleep(10);
    }
    return false;
  }

  // Runs the crasher from the folder "run", in a console of its own, with the environment of the test plus
  // the test's own variables.
  Outcome run(const std::string& reporter, const std::string& how,
              const std::vector<std::string>& extra = {}) {
    RunOptions options;
    options.env = extra;
    return run(reporter, how, options);
  }

  Outcome run(const std::string& reporter, const std::string& how, const RunOptions& options) {
    const std::vector<std::string>& extra = options.env;
    std::vector<std::string> env;
    char* current = GetEnvironmentStringsA();
    for (const char* e = current; *e != '\0'; e += std::strlen(e) + 1) {
      const std::string entry = lower(e);
      if (entry.rfind("zok", 0) == 0) continue;
      env.push_back(e);
    }
    FreeEnvironmentStringsA(current);
    env.push_back("ZOK_HOOK_TEST_OUT=" + (root_ / "out"));
    env.push_back("ZOK_HOOK_TEST_AWAY=" + (root_ / "away"));
    env.push_back("ZOK_HOOK_TEST_MARK=as installed");
    env.insert(env.end(), extra.begin(), extra.end());
    std::string block;
    for (const std::string& e : env) block += e + '\0';
    block += '\0';

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = INVALID_HANDLE_VALUE;
    HANDLE output = nullptr;
    if (options.output_to_pipe) {
      EXPECT_TRUE(CreatePipe(&output, &err, &inherit, 0));
      SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    } else {
      err = CreateFileA((root_ / "stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = err;
    startup.hStdError = err;
    const std::string exe = root_ / "app\\crasher.exe";
    std::string command = "\"" + exe + "\" \"" + reporter + "\" " + how;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    const bool started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NEW_CONSOLE, block.data(),
                                        (root_ / "run").c_str(), &startup, &process);
    CloseHandle(err);
    CloseHandle(in);
    if (!started) {
      ADD_FAILURE() << "the crasher did not start: " << GetLastError();
      if (output != nullptr) CloseHandle(output);
      return outcome;
    }
    EXPECT_TRUE(AssignProcessToJobObject(job_, process.hProcess)) << GetLastError();
    PipeReader reader;
    HANDLE reading = nullptr;
    if (options.output_to_pipe) {
      reader.pipe = output;
      reading = CreateThread(nullptr, 0, PipeReader::read_all_of, &reader, 0, nullptr);
    }
    ResumeThread(process.hThread);
    // Bounded: a hook that loops or hangs fails the test instead of stalling the suite.
    if (WaitForSingleObject(process.hProcess, options.milliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      ADD_FAILURE() << "the crashing program hung";
    }
    GetExitCodeProcess(process.hProcess, &outcome.code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (options.output_to_pipe) {
      // The program has ended: its output ends once the debugger that Wine starts for the crash is gone, and
      // must not wait for the reporter, which stays until the test releases it.
      WaitForSingleObject(reading, INFINITE);
      CloseHandle(reading);
      CloseHandle(output);
      outcome.err = reader.text;
      outcome.output_ended = reader.ended;
    } else {
      outcome.err = read_all(root_ / "stderr");
    }
    return outcome;
  }

  std::vector<unsigned long> starts() {
    std::vector<unsigned long> pids;
    const std::string text = read_all(root_ / "out\\starts");
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) pids.push_back(std::stoul(text.substr(at, end - at)));
      at = end + 1;
    }
    return pids;
  }

  std::string record(unsigned long pid, const std::string& what) {
    return root_ / ("out\\start." + std::to_string(pid) + "." + what);
  }

  // The reporter: started once, from its own folder, with its quoted path as the whole command line, with no
  // console or handle of the program's, and still running after the program ended. Gives its environment, one
  // variable a line.
  std::string expect_reporter_started_once(const Outcome& outcome, const std::string& reporter) {
    auto recorded = [&] { return !starts().empty() && exists(record(starts()[0], "done")); };
    for (int waited = 0; !recorded() && waited < 15000; waited += 10) Sleep(10);
    if (!recorded()) {
      ADD_FAILURE() << "the reporter was not started; code " << hex(outcome.code)
                    << ", stderr: " << outcome.err;
      return "";
    }
    const unsigned long stub = starts()[0];
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, stub);
    EXPECT_TRUE(process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
        << "the reporter did not outlive the program";
    if (process != nullptr) CloseHandle(process);
    // The program's standard error went to an inheritable handle; a reporter that had inherited it would
    // hold the file open still, once the debugger that Wine starts for the crash (and gives it to) is gone.
    EXPECT_TRUE(wait_until_only(stub)) << "the crash's other processes did not end";
    // (With the output on a pipe, the pipe's end tells the same.)
    if (exists(root_ / "stderr")) {
      HANDLE err = CreateFileA((root_ / "stderr").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(err, INVALID_HANDLE_VALUE)
          << "the reporter holds a handle of the program's: " << GetLastError();
      if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    }
    release_and_wait();
    EXPECT_EQ(starts().size(), 1u) << "the reporter was started " << starts().size() << " times";
    const std::string folder = reporter.substr(0, reporter.find_last_of('\\'));
    EXPECT_EQ(lower(read_all(record(stub, "cwd"))), lower(folder));
    EXPECT_EQ(lower(read_all(record(stub, "cmdline"))), lower("\"" + reporter + "\""));
    EXPECT_EQ(read_all(record(stub, "console")), "none");
    EXPECT_EQ(read_all(record(stub, "handles")), "none none none");
    const std::string env = "\n" + read_all(record(stub, "env"));
    EXPECT_NE(env.find("\nZOK_HOOK_TEST_MARK=as installed\n"), std::string::npos) << env;
    return env;
  }

  void expect_no_reporter() {
    release_and_wait();
    EXPECT_TRUE(starts().empty()) << "the reporter was started";
  }

  ScratchDir root_;
  HANDLE job_ = nullptr;
};

struct Crash {
  const char* how;
  DWORD code;
  // An application's filter, installed before the hook, that must run too.
  bool prior = false;
};

void PrintTo(const Crash& crash, std::ostream* out) {
  *out << crash.how;
}

class CrashKinds : public CrashHookTest, public ::testing::WithParamInterface<Crash> {};

TEST_P(CrashKinds, StartsTheReporterOnceAndEndsWithTheExceptionCode) {
  const Outcome outcome = run("-", GetParam().how);
  EXPECT_EQ(hex(outcome.code), hex(GetParam().code)) << outcome.err;
  expect_reporter_started_once(outcome, root_ / "app\\zokcrash.exe");
  if (GetParam().prior) {
    EXPECT_NE(outcome.err.find("prior filter ran"), std::string::npos) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashKinds,
                         ::testing::Values(Crash{"null_write", kAccessViolation},
                                           Crash{"divide", kIntegerDivideByZero},
                                           Crash{"thread_fault", kAccessViolation},
                                           Crash{"two_threads", kAccessViolation},
                                           Crash{"prior_searches", kAccessViolation, true},
                                           Crash{"prior_continues", kAccessViolation, true},
                                           Crash{"prior_handles", kAccessViolation, true},
                                           Crash{"prior_cures_then_crashes", kAccessViolation},
                                           // A filter set after the hook, and the hook set again after it.
                                           Crash{"later_filter_reinstall", kAccessViolation, true},
                                           Crash{"vectored_cures_then_crashes", kAccessViolation}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(CrashHookTest, ARelativeReporterPathIsTakenAgainstTheCurrentFolderOfTheInstall) {
  ASSERT_TRUE(
      CopyFileA(beside_this("stub_reporter.exe").c_str(), (root_ / "elsewhere\\reporter.exe").c_str(), TRUE));
  const Outcome outcome = run("..\\elsewhere\\reporter.exe", "null_write");
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation));
  expect_reporter_started_once(outcome, root_ / "elsewhere\\reporter.exe");
}

TEST_F(CrashHookTest, AReporterGoneAtCrashTimeStillLetsTheProgramEndWithItsException) {
  // Removed, or overwritten with something that is no program.
  for (const char* how : {"remove_reporter", "spoil_reporter"}) {
    SCOPED_TRACE(how);
    const std::string reporter = root_ / "app\\reporter.exe";
    DeleteFileA(reporter.c_str());
    ASSERT_TRUE(CopyFileA(beside_this("stub_reporter.exe").c_str(), reporter.c_str(), TRUE));
    const Outcome outcome = run(reporter, how);
    EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
    expect_no_reporter();
  }
}

TEST_F(CrashHookTest, SwitchedOffItStartsNothing) {
  const Outcome outcome = run("-", "null_write", {"ZOKCRASH_HOOK=off", "ZOKCRASH_RESTARTED=1"});
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
  expect_no_reporter();
  // The restart count still answers, from the variable left where it was.
  EXPECT_NE(outcome.err.find("crasher: restarts before the install: 2\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("crasher: restarts after the install: 2\n"), std::string::npos) << outcome.err;
}

// A filter set after the hook replaces it, as the system's documentation has it: no reporter.
TEST_F(CrashHookTest, AFilterSetAfterTheHookHidesItUnlessTheHookIsSetAgain) {
  const Outcome outcome = run("-", "later_filter");
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
  EXPECT_NE(outcome.err.find("prior filter ran"), std::string::npos) << outcome.err;
  expect_no_reporter();
}

// A filter installed before the hook, or a vectored handler, that cures faults on a guarded page and resumes
// the execution: those faults start no reporter, the one nobody handles does.
TEST_F(CrashHookTest, ExceptionsTheProgramCuresItselfStartNoReporter) {
  struct Case {
    const char* how;
    bool crashes;
  };
  const Case cases[] = {{"prior_cures", false},
                        {"vectored_cures", false},
                        {"prior_cures_then_crashes", true},
                        {"vectored_cures_then_crashes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    DeleteFileA((root_ / "out\\starts").c_str());
    DeleteFileA((root_ / "out\\release").c_str());
    const Outcome outcome = run("-", c.how);
    EXPECT_NE(outcome.err.find("crasher: 3 faults cured\n"), std::string::npos) << outcome.err;
    if (c.crashes) {
      EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
      expect_reporter_started_once(outcome, root_ / "app\\zokcrash.exe");
    } else {
      EXPECT_EQ(outcome.code, 0u) << outcome.err;
      expect_no_reporter();
    }
  }
}

struct Restart {
  const char* name;
  const char* given;  // ZOKCRASH_RESTARTED as the reporter hands it on; nullptr: a user's start
  const char* how;
  const char* handed;  // what the hook hands the next reporter; nullptr: it starts no reporter
  int restarts;        // what zok_crash_hook_restarts answers, before the install and after it
};

void PrintTo(const Restart& restart, std::ostream* out) {
  *out << restart.name;
}

class Restarts : public CrashHookTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(Restarts, TheThirdQuickCrashInARowStartsNoReporter) {
  const Restart& r = GetParam();
  RunOptions options;
  if (r.given != nullptr) options.env.push_back(std::string("ZOKCRASH_RESTARTED=") + r.given);
  options.milliseconds = 90000;
  const Outcome outcome = run("-", r.how, options);
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
  // Out of the program's own environment, both copies: what it starts was not restarted by the reporter.
  EXPECT_NE(outcome.err.find("crasher: restart variable after the install: unset, unset\n"),
            std::string::npos)
      << outcome.err;
  const std::string restarts = std::to_string(r.restarts);
  EXPECT_NE(outcome.err.find("crasher: restarts before the install: " + restarts + "\n"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("crasher: restarts after the install: " + restarts + "\n"), std::string::npos)
      << outcome.err;
  if (r.handed != nullptr) {
    const std::string env = expect_reporter_started_once(outcome, root_ / "app\\zokcrash.exe");
    EXPECT_NE(env.find(std::string("\nZOKCRASH_RESTARTED=") + r.handed + "\n"), std::string::npos) << env;
    EXPECT_EQ(outcome.err.find(kLoopMessage), std::string::npos) << outcome.err;
  } else {
    expect_no_reporter();
    EXPECT_NE(outcome.err.find(kLoopMessage), std::string::npos) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Loop, Restarts,
                         ::testing::Values(Restart{"started_by_the_user", nullptr, "null_write", "0", 0},
                                           Restart{"first_quick_crash", "0", "null_write", "1", 1},
                                           Restart{"second_quick_crash", "1", "null_write", nullptr, 2},
                                           Restart{"crash_after_a_minute", "1", "late_null_write", "0", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole loop, with the stand-in reporter restarting the program at once as the real one does at its end:
// the program crashes at once every time, and the reporter runs twice.
TEST_F(CrashHookTest, AProgramThatAlwaysCrashesAtOnceEndsAfterTwoReporters) {
  const Outcome outcome = run("-", "null_write", {"ZOK_HOOK_TEST_RESTARTS=1"});
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
  // Every restart stays in the job; the chain must end by itself.
  bool ended = false;
  for (int waited = 0; !ended && waited < 60000; waited += 20) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    ended = QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                      sizeof accounting, nullptr) &&
            accounting.ActiveProcesses == 0;
    if (!ended) Sleep(20);
  }
  EXPECT_TRUE(ended) << "the restarts went on for a minute";
  release_and_wait();
  std::vector<std::string> handed;
  for (unsigned long pid : starts()) {
    const std::string env = "\n" + read_all(record(pid, "env"));
    const std::size_t at = env.find("\nZOKCRASH_RESTARTED=");
    handed.push_back(at == std::string::npos ? "unset"
                                             : env.substr(at + 20, env.find('\n', at + 1) - at - 20));
  }
  EXPECT_EQ(handed, (std::vector<std::string>{"0", "1"}));
  const std::string restarted = read_all(root_ / "out\\restarted.err");
  std::size_t messages = 0;
  for (std::size_t at = restarted.find(kLoopMessage); at != std::string::npos;
       at = restarted.find(kLoopMessage, at + 1)) {
    ++messages;
  }
  EXPECT_EQ(messages, 1u) << restarted;
}

// A program whose output a pipeline reads: the output ends with the program, while its reporter still runs.
TEST_F(CrashHookTest, TheProgramsOutputEndsWithTheProgram) {
  RunOptions options;
  options.output_to_pipe = true;
  const Outcome outcome = run("-", "null_write", options);
  EXPECT_EQ(hex(outcome.code), hex(kAccessViolation)) << outcome.err;
  EXPECT_TRUE(outcome.output_ended) << "the output did not end before the reporter; read: " << outcome.err;
  EXPECT_NE(outcome.err.find("crasher: restart variable"), std::string::npos) << outcome.err;
  expect_reporter_started_once(outcome, root_ / "app\\zokcrash.exe");
}

}  // namespace
