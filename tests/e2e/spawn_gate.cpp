// LD_PRELOAD shim for the end-to-end runs. The reporter clears its screen and exits right after it starts
// Z.O.K or a fresh copy of itself, so the screen that announced the start would never be seen. The shim
// holds such a start until the runner has read the screen: before spawning a program whose name is gated it
// creates GATE_DIR/<name>.waiting and waits for GATE_DIR/<name>.open.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace zok {
namespace {

using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "zok", "zok.exe" and "zokcrash" are held; everything else (the viewer, helpers of GIO) passes at once.
std::string gated_name(const char* path) {
  if (path == nullptr) return {};
  std::string name(path);
  const std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name == "zok.exe") name = "zok";
  return (name == "zok" || name == "zokcrash") ? name : std::string{};
}

void hold(const char* path) {
  const char* dir = std::getenv("ZOK_E2E_GATE_DIR");
  const std::string name = gated_name(path);
  if (dir == nullptr || *dir == '\0' || name.empty()) return;
  const std::string base = std::string(dir) + "/" + name;
  std::ofstream(base + ".waiting") << path << '\n';
  // A runner that died must not leave the reporter hanging for ever: give up after two minutes.
  for (int i = 0; i < 12000 && !file_exists(base + ".open"); ++i) ::usleep(10000);
}

SpawnFn next(const char* symbol) {
  return reinterpret_cast<SpawnFn>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace
}  // namespace zok

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  zok::hold(path);
  static const zok::SpawnFn real = zok::next("posix_spawn");
  return real(pid, path, actions, attr, argv, envp);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  zok::hold(file);
  static const zok::SpawnFn real = zok::next("posix_spawnp");
  return real(pid, file, actions, attr, argv, envp);
}
