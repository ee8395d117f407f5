# The end of the Windows build: zokcrash.exe, bench/run's yardstick, the tests and the zip. Its libraries are
# the ones of CMakeLists.txt, with the halves of host/platform/windows/.
# A GUI program (-mwindows) without SDLmain: no console opens, and what it prints goes to the standard
# handles it was given, if any (a redirect, or the console of whoever started it under Wine).
add_executable(zokcrash WIN32 reporter/main.cpp)
target_link_libraries(zokcrash PRIVATE zokreporter)
target_link_options(zokcrash PRIVATE -Wl,--file-alignment,0x1000)

# bench/run's yardstick under Wine: the bare SDL program, built and linked the way zokcrash.exe is.
add_executable(bare_sdl WIN32 bench/bare_sdl.c)
target_link_libraries(bare_sdl PRIVATE PkgConfig::SDL)
target_link_options(bare_sdl PRIVATE -Wl,--file-alignment,0x1000)

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
# The crash hook's static archive, and its tests under Wine.
add_subdirectory(hook)
# After the hook: the zip carries its archive.
include(${CMAKE_SOURCE_DIR}/packaging/windows.cmake)
