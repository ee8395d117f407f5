# The Windows download: `cpack -G ZIP` in the Windows build folder makes zokcrash-windows-x64.zip (or
# -x86.zip from the i686 toolchain), to be unpacked beside zok.exe. It holds zokcrash.exe, its logo, a
# README for whoever installs it and the licences of what is linked into the exe (scripts/windows-deps
# leaves them in the prefix), and in hook/ the crash hook that Z.O.K links, built for the same target.

install(TARGETS zokcrash RUNTIME DESTINATION .)
install(FILES ${ZOK_LOGO_BMP} DESTINATION .)
install(TARGETS zokcrash-hook-static ARCHIVE DESTINATION hook)
install(FILES ${CMAKE_SOURCE_DIR}/hook/zokcrash_hook.h DESTINATION hook)

# Windows' own tools read text with CR LF line ends.
file(READ ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt _readme)
get_filename_component(_toolchain_name "${CMAKE_TOOLCHAIN_FILE}" NAME)
foreach(_field ZOK_VERSION=${PROJECT_VERSION} ZOK_WINDOWS_TARGET=${ZOK_WINDOWS_TARGET} ZOK_MINGW_HOST=${ZOK_MINGW_HOST}
               ZOK_TOOLCHAIN_NAME=${_toolchain_name})
  string(REGEX REPLACE "=.*" "" _name "${_field}")
  string(REGEX REPLACE "^[^=]*=" "" _value "${_field}")
  string(REPLACE "@${_name}@" "${_value}" _readme "${_readme}")
endforeach()
string(REPLACE "\n" "\r\n" _readme "${_readme}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/README.txt "${_readme}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)

set(ZOK_WINDOWS_LICENCES ${ZOK_WINDOWS_DEPS}/share/licenses/SDL-1.2.txt ${ZOK_WINDOWS_DEPS}/share/licenses/SDL_ttf.txt
                         ${ZOK_WINDOWS_DEPS}/share/licenses/SDL_image.txt
                         ${ZOK_WINDOWS_DEPS}/share/licenses/FreeType.txt ${ZOK_WINDOWS_DEPS}/share/licenses/zlib.txt)
install(FILES ${ZOK_WINDOWS_LICENCES} DESTINATION licences)
# Our own licence among the others, not beside zok.exe, where a LICENSE of Z.O.K's own may lie.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence)
string(REPLACE "\n" "\r\n" _licence "${_licence}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/zokcrash.txt "${_licence}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zokcrash.txt DESTINATION licences)
# The built-in font's glyphs come from fonts-pc: its copyright file carries the font's licence.
install(FILES /usr/share/doc/fonts-pc/copyright DESTINATION licences RENAME VGA-font.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zokcrash)
set(CPACK_PACKAGE_VENDOR "The Z.O.K team")
set(CPACK_PACKAGE_FILE_NAME zokcrash-windows-${ZOK_WINDOWS_TARGET})
# The files at the top of the zip: they go straight into zok.exe's folder.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  add_test(NAME package_zip COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-zip ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                                    ${CMAKE_OBJDUMP} ${ZOK_LOGO_BMP} ${ZOK_WINDOWS_TARGET})
  set_tests_properties(package_zip PROPERTIES LABELS packaging)
endif()
