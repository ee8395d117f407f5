# The libraries of a Windows build, from the prefix of scripts/windows-deps, under the names the Linux build
# gets from pkg-config, so that the folders' own CMakeLists.txt need no branch of their own. Every program is
# linked statically: it imports only the system's DLLs.
if(NOT ZOK_WINDOWS_DEPS OR NOT EXISTS ${ZOK_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "ZOK_WINDOWS_DEPS must name a finished prefix of scripts/windows-deps")
endif()
file(STRINGS ${ZOK_WINDOWS_DEPS}/.complete _deps_host LIMIT_COUNT 1)
if(_deps_host AND NOT _deps_host STREQUAL ZOK_MINGW_HOST)
  message(FATAL_ERROR "ZOK_WINDOWS_DEPS holds libraries for ${_deps_host}, the toolchain builds for ${ZOK_MINGW_HOST}")
endif()
set(_deps ${ZOK_WINDOWS_DEPS})

add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
add_link_options(-static)

add_library(PkgConfig::FREETYPE INTERFACE IMPORTED)
target_include_directories(PkgConfig::FREETYPE INTERFACE ${_deps}/include/freetype2)
target_link_libraries(PkgConfig::FREETYPE INTERFACE ${_deps}/lib/libfreetype.a ${_deps}/lib/libz.a)

add_library(PkgConfig::SDL INTERFACE IMPORTED)
target_include_directories(PkgConfig::SDL INTERFACE ${_deps}/include/SDL ${_deps}/include)
target_link_libraries(PkgConfig::SDL INTERFACE ${_deps}/lib/libSDL_ttf.a PkgConfig::FREETYPE ${_deps}/lib/libSDL.a
                                               user32 gdi32 winmm dxguid)

# The SDL_image of the Windows build is linked in, not opened at run time.
add_library(ZOK::SDL_image INTERFACE IMPORTED)
target_link_libraries(ZOK::SDL_image INTERFACE ${_deps}/lib/libSDL_image.a PkgConfig::SDL)

set(GTest_DIR ${_deps}/lib/cmake/GTest)

# Windows programs that tests and generators run go through Wine, in a prefix of the build's own where .txt
# files open in the stub viewer (tests/wine/stubs).
set(ZOK_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR env ZOK_WINE_ROOT=${ZOK_WINE_ROOT}
                                  ZOK_WINE_VIEWER=${CMAKE_BINARY_DIR}/tests/stubviewer.exe ${CMAKE_SOURCE_DIR}/tests/wine/run)
