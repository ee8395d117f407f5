// Read before every test source of the Windows build: the few POSIX calls that the platform-neutral tests use
// for their scratch files, on top of what mingw-w64's C library has.
#pragma once

#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

// Fills in the trailing XXXXXX and makes the folder; nullptr when no name could be had.
inline char* mkdtemp(char* templ) {
  const size_t size = strlen(templ) + 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[_MAX_PATH];
    if (size > sizeof name) return nullptr;
    memcpy(name, templ, size);
    if (_mktemp_s(name, size) != 0) return nullptr;
    if (_mkdir(name) == 0) {
      memcpy(templ, name, size);
      return templ;
    }
  }
  return nullptr;
}
