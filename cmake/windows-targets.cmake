# The Windows build's libraries and tests. reporter/ and the screen model compile as they are; what is left
# out here still needs its Windows half (the window thread, the start-up in reporter/app.cpp), so
# zokcrash.exe itself is not linked yet.
zok_library(zok_text host/cp437.cpp ${ZOK_GENERATED_SOURCES})
add_dependencies(zok_text zok_generated)
zok_library(zok_platform host/platform/windows/paths.cpp host/platform/windows/files.cpp
            host/platform/windows/clock.cpp)
zok_library(zok_windows host/platform/windows/message_boxes.cpp host/platform/windows/window_placement.cpp
            host/platform/windows/shell_execute.cpp host/platform/windows/arithmetic_fault.cpp)
target_link_libraries(zok_windows PUBLIC user32 shell32 ole32)
zok_library(zok_launcher host/process_launcher.cpp)
target_link_libraries(zok_launcher PUBLIC zok_windows)
zok_library(zok_console host/screen.cpp host/console_window.cpp host/fonts.cpp host/images.cpp host/input_file.cpp
            host/keys.cpp)
target_link_libraries(zok_console PUBLIC zok_text zok_platform PkgConfig::SDL Threads::Threads)
zok_library(zok_log reporter/crash_log.cpp)
target_link_libraries(zok_log PUBLIC zok_platform)
zok_library(zokreporter reporter/step_runner.cpp reporter/recovery_script.cpp reporter/screens.cpp
            reporter/error_handler.cpp)
target_link_libraries(zokreporter PUBLIC zok_console zok_log zok_platform)
target_compile_definitions(zokreporter PUBLIC ZOK_CREDIT_TEXT="${ZOK_CREDIT_TEXT}")

include(CTest)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
# The crash hook's static archive, and its tests under Wine.
add_subdirectory(hook)
