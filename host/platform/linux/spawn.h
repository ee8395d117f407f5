// How the Linux layer starts a process: posix_spawn with a clean signal state and only the standard
// descriptors, its own session when detached, exactly the environment it is given; and how it is waited on.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "host/platform/launch.h"

namespace zok::platform::shell {

using Mode = platform::StartMode;

// How every child of one call starts: waited for or detached, and with which environment.
struct Start {
  Mode mode;
  const std::vector<std::string>& environment;
  std::vector<char*> envp;

  Start(Mode m, const std::vector<std::string>& env) : mode(m), environment(env) {
    envp.reserve(env.size() + 1);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
};

// What an attempt gave: nothing, or a start (with the process when the platform names one). `refused`
// stops the later attempts; `error` is why a program that exists could not be started.
struct Launch {
  bool started = false;
  pid_t pid = -1;
  bool refused = false;
  int error = 0;
  std::string program;
  // A folder made for the started process alone, removed once the process has ended (with the sockets it
  // left there; anything else keeps it).
  std::string scratch_dir;
  // For a wait on a viewer that may hand the document to a copy of itself already running: the document's
  // name, which the title of a window showing it has.
  std::string shown_as;
};

inline Launch failed() {
  return Launch{};
}

inline Launch started(pid_t pid) {
  Launch l;
  l.started = true;
  l.pid = pid;
  return l;
}

inline Launch refused() {
  Launch l;
  l.refused = true;
  return l;
}

bool exists(const std::string& path);
bool is_executable_file(const std::string& path);

// The first executable file of that name on PATH; nullopt for a name with a slash.
std::optional<std::string> find_on_path(const std::string& name);

// The program a text names, with the ".exe" rule: as a path, relative ones in the working directory only.
std::optional<std::string> find_program(const std::string& file);

// argv[0] is the path to run. Never through a shell of its own making.
Launch spawn(const std::vector<std::string>& argv, const Start& start);

// Waits for the process.
void wait_for(pid_t pid);

// After a start: waits for the process, or has it reaped in the background when detached; then its
// scratch folder goes.
void finish(const Launch& launch, Mode mode);

}  // namespace zok::platform::shell
