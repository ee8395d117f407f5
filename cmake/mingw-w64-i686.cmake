# Cross-building for 32-bit Windows (the x86 zip, and the hook for a 32-bit Z.O.K) with Debian's mingw-w64:
#   cmake -S . -B build-windows-x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DZOK_WINDOWS_DEPS=$(scripts/windows-deps x86 | tail -n 1)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZOK_MINGW_HOST i686-w64-mingw32)
set(ZOK_WINDOWS_TARGET x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
