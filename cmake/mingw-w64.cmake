# What both Windows toolchain files share: Debian's mingw-w64 for ZOK_MINGW_HOST, posix thread model (GCC
# 12's win32 model has no std::mutex or std::thread). ZOK_WINDOWS_DEPS is the prefix that scripts/windows-deps
# printed for the same target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZOK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOK_MINGW_HOST}-windres)

# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ZOK_MINGW_HOST} ${ZOK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
