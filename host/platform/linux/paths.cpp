#include "host/platform/linux/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace zok::platform {
namespace {

// mountinfo writes space, tab, newline and backslash in a path as three octal digits after a backslash.
std::string decode_mount_path(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The fifth space-separated field of a mountinfo line is the mount point.
std::string_view mount_field(std::string_view line) {
  size_t start = 0;
  for (int field = 1; field < 5; ++field) {
    const size_t space = line.find(' ', start);
    if (space == std::string_view::npos) return {};
    start = space + 1;
  }
  const size_t end = line.find(' ', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// "/a" holds "/a" and "/a/b" but not "/ab".
bool holds(std::string_view mount, std::string_view path) {
  if (mount.empty() || mount.front() != '/') return false;
  if (mount == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, mount.size()) != mount) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::string mount_point_for(std::string_view mountinfo, std::string_view real_path) {
  std::string best = "/";
  while (!mountinfo.empty()) {
    const size_t newline = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, newline);
    mountinfo = newline == std::string_view::npos ? std::string_view{} : mountinfo.substr(newline + 1);
    const std::string mount = decode_mount_path(mount_field(line));
    if (mount.size() > best.size() && holds(mount, real_path)) best = mount;
  }
  return best;
}

// With plain reads: the process's first C++ stream would build the locale's facets first, on the way to the
// boot record.
bool read_mount_table(std::string& text) {
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string drive_root() {
  char here[PATH_MAX];
  if (realpath(".", here) == nullptr) return "/";
  std::string text;
  if (!read_mount_table(text)) return "/";
  return mount_point_for(text, here);
}

std::string native_path(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // One leading backslash means the root of the drive; two start a network name and stay as they are.
  const bool drive_form = text.size() >= 1 && text[0] == '\\' && (text.size() == 1 || text[1] != '\\');
  if (!drive_form) return path;
  const std::string root = drive_root();
  return root == "/" ? path : root + path;
}

}  // namespace zok::platform
