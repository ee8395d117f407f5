#include "host/inputs/input_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "host/platform/files.h"

namespace zok {
namespace {

int descriptor(SDL_RWops* rw) {
  return static_cast<int>(reinterpret_cast<intptr_t>(rw->hidden.unknown.data1));
}

int seek(SDL_RWops* rw, int offset, int whence) {
  const off_t at = ::lseek(descriptor(rw), offset, whence);
  // SDL 1.2 streams count in int: a picture or a face past 2 GiB is not read at all.
  if (at < 0 || at > INT_MAX) {
    SDL_SetError("cannot seek");
    return -1;
  }
  return static_cast<int>(at);
}

int read(SDL_RWops* rw, void* ptr, int size, int maxnum) {
  if (size <= 0 || maxnum <= 0) return 0;
  const size_t want = static_cast<size_t>(size) * static_cast<size_t>(maxnum);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(descriptor(rw), static_cast<char*>(ptr) + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SDL_SetError("read error");
      if (got == 0) return -1;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // Whole objects only, as stdio's fread counts them.
  return static_cast<int>(got / static_cast<size_t>(size));
}

int write(SDL_RWops*, const void*, int, int) {
  SDL_SetError("read-only stream");
  return -1;
}

int close(SDL_RWops* rw) {
  ::close(descriptor(rw));
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

SDL_RWops* open_input_stream(const std::string& path) {
  if (path.empty()) return nullptr;
  const int fd = platform::open_input_file(path);
  if (fd < 0) return nullptr;
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    ::close(fd);
    return nullptr;
  }
  rw->seek = seek;
  rw->read = read;
  rw->write = write;
  rw->close = close;
  rw->hidden.unknown.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(fd));
  return rw;
}

}  // namespace zok
