# The Debian package: `cpack -G DEB` in the build folder makes zokcrash_<version>_amd64.deb. The reporter goes
# into /opt/zok next to Z.O.K itself, which starts /opt/zok/zokcrash after a crash and restarts from there.

set(ZOK_PACKAGE_PREFIX /opt/zok)

# The console font: Z.O.K starts the reporter with SYSTEMROOT=/opt/zok/windows, whose Fonts/cour.ttf is a
# link to Liberation Mono, so no font is copied into the package.
set(ZOK_PACKAGE_EXTRA ${CMAKE_BINARY_DIR}/packaging/extra)
file(MAKE_DIRECTORY ${ZOK_PACKAGE_EXTRA}/windows/Fonts)
file(CREATE_LINK /usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf
     ${ZOK_PACKAGE_EXTRA}/windows/Fonts/cour.ttf SYMBOLIC)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zokcrash)
set(CPACK_PACKAGE_VENDOR "The Z.O.K team")
set(CPACK_PACKAGE_CONTACT "The Z.O.K team <packages@zok.invalid>")
# Each package's Description is its own summary line and text (CPack would put one shared summary above both).
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "Crash reporter of the Z.O.K desktop application
Z.O.K starts this reporter after it has crashed. The reporter tells the user
so on a 640 x 480 screen with the product logo, records the crash in the
shared crash log /opt/zok/zoklog.txt, opens the log in the user's text viewer
and, once the viewer is closed, starts Z.O.K again.
.
The package makes /opt/zok a mount of its own (opt-zok.mount), so that the
log lands there rather than in /, and creates the log so that every user may
append to it while only root may rewrite or remove it. It also carries
libzokcrash-hook.so.1, the crash hook that starts the reporter.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZOK_PACKAGE_PREFIX})
# The install rules' "." is /opt/zok; the font link goes beside the reporter. The package gets no debug info.
set(CPACK_INSTALLED_DIRECTORIES "${ZOK_PACKAGE_EXTRA};${ZOK_PACKAGE_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zok.invalid/")
# What `dpkg-shlibdeps` finds for the binary (packaging/check-depends keeps this list honest), with SDL 1.2
# from either of Debian's builds: the shim replaces libsdl1.2debian with sdl12-compat. libsdl1.2-compat alone
# would not do, as it keeps its library out of the loader's path. Then what the reporter opens at run time:
# SDL_image for pictures that are not plain BMPs and GIO for opening the log (both through dlopen), the
# console font, and the MIME database that tells GIO the log is text/plain.
set(ZOK_PACKAGE_SHLIB_DEPENDS
    "libc6 (>= 2.36)"
    "libsdl-ttf2.0-0"
    "libsdl1.2debian (>= 1.2.15) | libsdl1.2-compat-shim"
    "libx11-6 (>= 2:1.7.0)")
set(ZOK_PACKAGE_RUNTIME_DEPENDS "libsdl-image1.2 (>= 1.2.10)" "libglib2.0-0 (>= 2.28.0)" fonts-liberation
                                shared-mime-info)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${ZOK_PACKAGE_SHLIB_DEPENDS};${ZOK_PACKAGE_RUNTIME_DEPENDS}")
# A desktop without a text/plain viewer cannot show the log; the reporter goes on without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")

# --- The crash hook's packages ----------------------------------------------------------------------------
# Two components: the reporter's package (every install rule without a component, the hook's runtime
# library libzokcrash-hook.so.1 among them) keeps its name and file zokcrash_<version>_amd64.deb; zokcrash-dev
# holds what an application needs to build against the hook: the header, the static archive, the .so link
# and the pkg-config file, under /opt/zok/include and /opt/zok/lib.
set(CPACK_DEB_COMPONENT_INSTALL ON)
# CPack leaves CPACK_INSTALLED_DIRECTORIES out of component packages: the font link comes in by an install
# rule of the reporter's component instead, which a plain `cmake --install` skips as before.
install(DIRECTORY ${ZOK_PACKAGE_EXTRA}/ DESTINATION . COMPONENT Unspecified EXCLUDE_FROM_ALL)
set(CPACK_COMPONENTS_ALL Unspecified dev)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zokcrash)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME zokcrash-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zokcrash (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Crash hook of the Z.O.K crash reporter, development files
The crash hook starts the Z.O.K crash reporter when the application that
links it crashes. This package holds what such an application is built
with: the C header zokcrash_hook.h and the static archive in /opt/zok, the
link to the shared library, and the pkg-config file zokcrash-hook.pc where
pkg-config finds it without PKG_CONFIG_PATH.")
# --- End of the crash hook's packages ---------------------------------------------------------------------

# The crash log out of the box. The reporter writes it at the root of the drive that holds /opt/zok, which
# on a stock machine is "/": the mount unit makes /opt/zok a drive of its own, and the maintainer scripts
# enable and start it and make /opt/zok/zoklog.txt a log that every user may append to. debhelper does not
# run under CPack, so its calls are written out in the scripts.
# The unit and the scripts belong to the reporter's package alone, not to zokcrash-dev.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/opt-zok.mount DESTINATION /lib/systemd/system
        COMPONENT Unspecified EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What Debian asks of every package: its copyright (ours, and the built-in font's CC BY-SA 4.0, whose text
# comes from fonts-pc, the font's source), the changelog, and the lintian overrides with their reasons.
set(ZOK_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${ZOK_PACKAGE_DOCS})
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ZOK_COPYRIGHT)
set(ZOK_FONT_COPYRIGHT /usr/share/doc/fonts-pc/copyright)
set(ZOK_FONT_LICENCE "")
if(EXISTS ${ZOK_FONT_COPYRIGHT})
  file(READ ${ZOK_FONT_COPYRIGHT} ZOK_FONT_COPYRIGHT_TEXT)
  string(FIND "${ZOK_FONT_COPYRIGHT_TEXT}" "License: CC-BY-SA-4.0-Int\n" ZOK_AT)
  if(ZOK_AT GREATER -1)
    string(SUBSTRING "${ZOK_FONT_COPYRIGHT_TEXT}" ${ZOK_AT} -1 ZOK_FONT_LICENCE)
    string(FIND "${ZOK_FONT_LICENCE}" "\n\n" ZOK_AT)
    string(SUBSTRING "${ZOK_FONT_LICENCE}" 0 ${ZOK_AT} ZOK_FONT_LICENCE)
  endif()
endif()
if(ZOK_FONT_LICENCE STREQUAL "")
  set(ZOK_FONT_LICENCE "License: CC-BY-SA-4.0-Int
 Creative Commons Attribution-ShareAlike 4.0 International, whose text is at
 https://creativecommons.org/licenses/by-sa/4.0/legalcode")
endif()
# Our own licence is the LICENSE at the top of the sources, without its copyright line (the paragraphs
# above carry that), each line indented and each empty line a " .", as the format has it.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE ZOK_OWN_LICENCE_LINES)
set(ZOK_OWN_LICENCE "License: Zlib")
foreach(line IN LISTS ZOK_OWN_LICENCE_LINES)
  if(line MATCHES "^Copyright")
    continue()
  elseif(line STREQUAL "")
    string(APPEND ZOK_OWN_LICENCE "\n .")
  else()
    string(APPEND ZOK_OWN_LICENCE "\n ${line}")
  endif()
endforeach()
string(REGEX REPLACE "^License: Zlib\n \\." "License: Zlib" ZOK_OWN_LICENCE "${ZOK_OWN_LICENCE}")
file(WRITE ${ZOK_PACKAGE_DOCS}/copyright "${ZOK_COPYRIGHT}${ZOK_OWN_LICENCE}\n\n${ZOK_FONT_LICENCE}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE
                                                               ${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
                                                               ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
execute_process(COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
                OUTPUT_FILE ${ZOK_PACKAGE_DOCS}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component Unspecified dev)
  if(component STREQUAL dev)
    set(package zokcrash-dev)
  else()
    set(package zokcrash)
  endif()
  install(FILES ${ZOK_PACKAGE_DOCS}/copyright ${ZOK_PACKAGE_DOCS}/changelog.gz DESTINATION /usr/share/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/${package}.lintian-overrides DESTINATION /usr/share/lintian/overrides
          RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# What the scripts call: chattr for the append-only log, groupadd where the filesystem has none.
list(APPEND ZOK_PACKAGE_RUNTIME_DEPENDS e2fsprogs passwd)
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", e2fsprogs, passwd")

include(CPack)

# Keeps the Depends above in step with the binary's NEEDED entries. Instrumented builds link the sanitizer
# runtimes, which the package never carries.
find_program(ZOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BUILD_TESTING AND NOT ZOK_SANITIZE)
  if(ZOK_DPKG_SHLIBDEPS)
    add_test(NAME package_depends
             COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-depends $<TARGET_FILE:zokcrash>
                     "${CPACK_DEBIAN_PACKAGE_DEPENDS}" "${ZOK_PACKAGE_RUNTIME_DEPENDS}")
    set_tests_properties(package_depends PROPERTIES LABELS packaging)
  else()
    message(STATUS "dpkg-shlibdeps not found (package dpkg-dev): test package_depends left out")
  endif()
endif()

# The mount unit and the maintainer scripts in the built package, and the scripts at work on a scratch /opt.
if(BUILD_TESTING AND NOT ZOK_SANITIZE)
  add_test(NAME package_scripts COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-package
                                        ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${ZOK_PACKAGE_PREFIX})
  set_tests_properties(package_scripts PROPERTIES LABELS packaging)
endif()
