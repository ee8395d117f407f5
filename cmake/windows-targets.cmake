# The Windows build's libraries, zokcrash.exe and the tests. reporter/ and host/ compile as they are; the
# platform's halves come from host/platform/windows/.
zok_library(zok_text host/cp437.cpp ${ZOK_GENERATED_SOURCES})
add_dependencies(zok_text zok_generated)
zok_library(zok_platform host/platform/windows/paths.cpp host/platform/windows/files.cpp
            host/platform/windows/clock.cpp)
zok_library(zok_windows host/platform/windows/message_boxes.cpp host/platform/windows/window_placement.cpp
            host/platform/windows/shell_execute.cpp host/platform/windows/arithmetic_fault.cpp)
target_link_libraries(zok_windows PUBLIC user32 shell32 ole32)
zok_library(zok_launcher host/process_launcher.cpp host/process_launcher_rules.cpp)
target_link_libraries(zok_launcher PUBLIC zok_windows)
zok_library(zok_console host/screen.cpp host/console_window.cpp host/fonts.cpp host/images.cpp host/input_file.cpp
            host/window_thread.cpp host/keys.cpp host/platform/windows/window_system.cpp
            host/platform/windows/sdl_image.cpp)
target_link_libraries(zok_console PUBLIC zok_text zok_platform zok_windows ZOK::SDL_image PkgConfig::SDL
                                         Threads::Threads)
zok_library(zok_log reporter/crash_log.cpp)
target_link_libraries(zok_log PUBLIC zok_platform)
zok_library(zok_startup host/platform/windows/startup.cpp host/platform/windows/own_folder.cpp)
target_link_libraries(zok_startup PUBLIC zok_windows zok_launcher zok_platform)
zok_library(zokreporter reporter/step_runner.cpp reporter/recovery_script.cpp reporter/screens.cpp
            reporter/error_handler.cpp reporter/app.cpp)
target_link_libraries(zokreporter PUBLIC zok_console zok_log zok_launcher zok_startup zok_platform)
target_compile_definitions(zokreporter PUBLIC ZOK_CREDIT_TEXT="${ZOK_CREDIT_TEXT}")

# A GUI program (-mwindows) without SDLmain: no console opens, and what it prints goes to the standard
# handles it was given, if any (a redirect, or the console of whoever started it under Wine).
add_executable(zokcrash WIN32 reporter/main.cpp)
target_link_libraries(zokcrash PRIVATE zokreporter)

# bench/run's yardstick under Wine: the bare SDL program, built and linked the way zokcrash.exe is.
add_executable(bare_sdl WIN32 bench/bare_sdl.c)
target_link_libraries(bare_sdl PRIVATE PkgConfig::SDL)

include(CTest)
include(${CMAKE_SOURCE_DIR}/packaging/windows.cmake)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
# The crash hook's static archive, and its tests under Wine.
add_subdirectory(hook)
