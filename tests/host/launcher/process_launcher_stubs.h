// Stub programs for the launcher tests: shell scripts that write down how they were started.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zok::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "zok-launcher-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// Sets (or with nullopt removes) a variable and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every value of the lines "key value".
inline std::vector<std::string> values(const std::vector<std::string>& lines, const std::string& key) {
  std::vector<std::string> found;
  const std::string prefix = key + " ";
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

inline bool has_line(const std::string& path, const std::string& line) {
  for (const std::string& l : read_lines(path)) {
    if (l == line) return true;
  }
  return false;
}

// True when the stub's "sigign" line shows none of `signals` ignored.
inline bool ignores_none_of(const std::vector<std::string>& lines, std::initializer_list<int> signals) {
  const std::vector<std::string> masks = values(lines, "sigign");
  if (masks.size() != 1) return false;
  const unsigned long long mask = std::stoull(masks.front(), nullptr, 16);
  for (int sig : signals) {
    if (mask & (1ULL << (sig - 1))) return false;
  }
  return true;
}

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A program that sleeps first (so that a caller who does not wait is back before anything is written), then
// appends to `log`: "ran <label>", one "arg" line per argument, its pid, session, standard input, open
// descriptors, ignored signals (the mask in hex) and environment entries as it was started, then runs `extra`
// and appends "end <label>" last. Only absolute tool paths, as the tests narrow PATH.
inline void write_stub(const std::string& path, const std::string& label, const std::string& log,
                       const std::string& extra = "", const std::string& delay = "0.5") {
  std::ostringstream s;
  s << "#!/bin/sh\n"
    << "/bin/sleep " << delay << "\n"
    << "{\n"
    << "  printf 'ran %s\\n' '" << label << "'\n"
    << "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
    << "  printf 'pid %s\\n' \"$$\"\n"
    << "  read -r stat < /proc/$$/stat\n"
    << "  set -- ${stat##*) }\n"  // past the command name, which may hold spaces
    << "  printf 'sid %s\\n' \"$4\"\n"
    << "  printf 'stdin %s\\n' \"$(/usr/bin/readlink /proc/$$/fd/0)\"\n"
    << "  for f in /proc/$$/fd/*; do printf 'fd %s\\n' \"$(/usr/bin/readlink \"$f\")\"; done\n"
    << "  while read -r k v; do [ \"$k\" = SigIgn: ] && printf 'sigign %s\\n' \"$v\"; done < "
       "/proc/$$/status\n"
    << "  /usr/bin/tr '\\0' '\\n' < /proc/$$/environ | while read -r e; do printf 'env %s\\n' \"$e\"; done\n"
    << "} >> '" << log << "'\n"
    << extra << "\n"
    << "printf 'end %s\\n' '" << label << "' >> '" << log << "'\n";
  write_file(path, s.str(), 0755);
}

// A terminal emulator that notes its arguments and runs what follows its "-e".
inline void write_terminal_stub(const std::string& path, const std::string& label, const std::string& log) {
  std::ostringstream s;
  s << "#!/bin/sh\n"
    << "{\n"
    << "  printf 'terminal %s\\n' '" << label << "'\n"
    << "  for a in \"$@\"; do printf 'targ %s\\n' \"$a\"; done\n"
    << "} >> '" << log << "'\n"
    << "[ \"$1\" = -e ] && shift\n"
    << "exec \"$@\"\n";
  write_file(path, s.str(), 0755);
}

// A descriptor left inheritable on purpose, as a library might leave one: no child may see it.
class LeakedDescriptor {
 public:
  explicit LeakedDescriptor(const std::string& path) : path_(path) {
    write_file(path_, "");
    fd_ = ::open(path_.c_str(), O_RDONLY);  // no O_CLOEXEC
  }
  ~LeakedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  LeakedDescriptor(const LeakedDescriptor&) = delete;
  LeakedDescriptor& operator=(const LeakedDescriptor&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Puts the read end of a pipe on descriptor 0 for a while.
class ScopedStdin {
 public:
  ScopedStdin() : saved_(::dup(STDIN_FILENO)) {
    if (::pipe(fds_) == 0) ::dup2(fds_[0], STDIN_FILENO);
  }
  ~ScopedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  int saved_;
  int fds_[2] = {-1, -1};
};

// Sends descriptors 1 and 2 into a file for a while, children's output with them.
class ScopedOutput {
 public:
  explicit ScopedOutput(const std::string& path)
      : out_(::dup(STDOUT_FILENO)),
        err_(::dup(STDERR_FILENO)),
        file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    ::fflush(nullptr);
    ::dup2(file_, STDOUT_FILENO);
    ::dup2(file_, STDERR_FILENO);
  }
  ~ScopedOutput() {
    ::fflush(nullptr);
    ::dup2(out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
    ::close(out_);
    ::close(err_);
    ::close(file_);
  }
  ScopedOutput(const ScopedOutput&) = delete;
  ScopedOutput& operator=(const ScopedOutput&) = delete;

 private:
  int out_, err_, file_;
};

inline bool process_gone(const std::string& pid) {
  return !std::filesystem::exists("/proc/" + pid);
}

}  // namespace zok::test
