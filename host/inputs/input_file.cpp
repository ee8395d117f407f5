#include "host/inputs/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

// Larger files keep the descriptor stream: one read of all of them would hold that much memory, where SDL
// and FreeType read only the parts they need.
constexpr off_t kWholeReadLimit = 16 << 20;

int close_memory(SDL_RWops* rw) {
  std::free(rw->hidden.mem.base);
  SDL_FreeRW(rw);
  return 0;
}

// The whole file in one read, as an SDL stream over memory; null when it is too large, when a read fails
// or when the file is not as long as it said (it changed meanwhile): the descriptor stream, back at the
// start, reads those as it always did.
SDL_RWops* read_whole(int fd, bool& rewound) {
  rewound = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kWholeReadLimit) return nullptr;
  const size_t size = static_cast<size_t>(st.st_size);
  // One byte more than the file holds: a file that grew since is noticed by the read that fills it.
  auto* bytes = static_cast<Uint8*>(std::malloc(size + 1));
  if (!bytes) return nullptr;
  size_t got = 0;
  while (got <= size) {
    const ssize_t n = ::read(fd, bytes + got, size + 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  SDL_RWops* rw = got == size ? SDL_RWFromConstMem(bytes, static_cast<int>(size)) : nullptr;
  if (!rw) {
    std::free(bytes);
    rewound = ::lseek(fd, 0, SEEK_SET) == 0;
    return nullptr;
  }
  // SDL's own close of a memory stream frees the stream only.
  rw->close = close_memory;
  return rw;
}

}  // namespace

SDL_RWops* open_input_stream(const std::string& path) {
  if (path.empty()) return nullptr;
  const int fd = platform::open_input_file(path);
  if (fd < 0) return nullptr;
  bool rewound = true;
  SDL_RWops* whole = read_whole(fd, rewound);
  if (whole || !rewound) {
    ::close(fd);
    return whole;
  }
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
