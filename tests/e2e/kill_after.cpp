// LD_PRELOAD shim for the end-to-end runs: counts the write(2) calls that reach a file named zoklog.txt
// and kills the process with SIGKILL right after the ZOK_E2E_KILL_AFTER-th one, the way a power cut or
// the OOM killer would end the reporter in the middle of a record. Every such write is first noted in
// ZOK_E2E_KILL_LEDGER (a file outside the drive), one line each: the byte count asked for, the count
// written, and the bytes in hex, so that the runner knows exactly what reached the log before the kill.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zok {
namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn real_write() {
  static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
  return real;
}

bool is_log(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  const std::string_view path(target, static_cast<size_t>(n));
  constexpr std::string_view kName = "/zoklog.txt";
  return path.size() >= kName.size() && path.substr(path.size() - kName.size()) == kName;
}

void note(const void* bytes, size_t asked, ssize_t written) {
  const char* ledger = std::getenv("ZOK_E2E_KILL_LEDGER");
  if (ledger == nullptr || *ledger == '\0') return;
  std::string line = std::to_string(asked) + " " + std::to_string(written) + " ";
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (ssize_t i = 0; i < written; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", p[i]);
    line += hex;
  }
  line += '\n';
  const int fd = ::open(ledger, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  real_write()(fd, line.data(), line.size());
  ::close(fd);
}

long kill_after() {
  const char* text = std::getenv("ZOK_E2E_KILL_AFTER");
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

std::atomic<long> log_writes{0};

}  // namespace
}  // namespace zok

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  const ssize_t written = zok::real_write()(fd, bytes, count);
  if (!zok::is_log(fd)) return written;
  const int saved = errno;
  zok::note(bytes, count, written);
  const long limit = zok::kill_after();
  if (limit > 0 && ++zok::log_writes == limit) ::kill(::getpid(), SIGKILL);
  errno = saved;
  return written;
}
