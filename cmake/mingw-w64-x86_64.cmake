# Cross-building for 64-bit Windows (the x64 zip) with Debian's mingw-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZOK_WINDOWS_DEPS=$(scripts/windows-deps x64 | tail -n 1)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOK_MINGW_HOST x86_64-w64-mingw32)
set(ZOK_WINDOWS_TARGET x64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
