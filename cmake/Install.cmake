# SPDX-License-Identifier: GPL-3.0-or-later
# Everything `cmake --install` puts under the prefix, in the GNU directories:
#   bin/                                   kaleidoweaver, kaleidoweaver-cli
#   share/doc/kaleidoweaver/               README.md, LICENSE
#   share/man/man1/                        kaleidoweaver.1, kaleidoweaver-cli.1
#   share/bash-completion/completions/, share/zsh/vendor-completions/   kaleidoweaver-cli's completions
#   share/icons/hicolor/<N>x<N>/apps/      kaleidoweaver.png (16 .. 256), scalable/apps/kaleidoweaver.svg
#   share/applications/, share/metainfo/   the desktop entry and the AppStream description
#   lib/kaleidoweaver/plugins/             the shipped plug-ins
#   libexec/kaleidoweaver/                 the plug-in helpers, native and Windows (plugins/CMakeLists.txt)
#   include/kaleidoweaver/                 spi.h, spi_memory.h, spi_types.h: the plug-in interface (MIT)
#   share/pkgconfig/                       kaleidoweaver-spi.pc, for building plug-ins against it
# The plug-in interface is the install component "dev" (the package kaleidoweaver-dev), the rest "program".
# The data files live in data/; the 16 pixel icon is the program's own (src/app/icons).
# The manual pages carry the project's version: they are installed as configured from data/man.

set(KW_DATA_DIR "${CMAKE_SOURCE_DIR}/data")
set(KW_MAN_DIR "${CMAKE_BINARY_DIR}/man")
foreach(page kaleidoweaver kaleidoweaver-cli)
    configure_file("${KW_DATA_DIR}/man/${page}.1" "${KW_MAN_DIR}/${page}.1" @ONLY)
endforeach()

install(TARGETS kaleidoweaver-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The shipped plug-ins, where the program looks for them after its own folder (the helpers are installed by
# plugins/CMakeLists.txt).
install(TARGETS ${KW_SHIPPED_PLUGINS} LIBRARY DESTINATION lib/kaleidoweaver/plugins)
install(FILES "${KW_MAN_DIR}/kaleidoweaver-cli.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The shell completions, where bash-completion and Debian's zsh look for those of packages.
install(FILES "${KW_DATA_DIR}/completion/kaleidoweaver-cli.bash" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME kaleidoweaver-cli)
install(FILES "${KW_DATA_DIR}/completion/_kaleidoweaver-cli" DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The plug-in interface and its pkg-config file. The headers are the same on every architecture and
# the plug-in folder lies under lib/ without an architecture's name, so the .pc goes to share/pkgconfig.
# It names its folders relative to its own (${pcfiledir}), so that a copy installed elsewhere than
# configured (`cmake --install --prefix`), or moved, still names its own headers and plug-ins.
install(FILES "${CMAKE_SOURCE_DIR}/include/kaleidoweaver/spi.h" "${CMAKE_SOURCE_DIR}/include/kaleidoweaver/spi_memory.h"
              "${CMAKE_SOURCE_DIR}/include/kaleidoweaver/spi_types.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kaleidoweaver COMPONENT dev)
file(RELATIVE_PATH KW_PC_PREFIX "${CMAKE_INSTALL_FULL_DATADIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" KW_PC_PREFIX "\${pcfiledir}/${KW_PC_PREFIX}")
file(RELATIVE_PATH KW_PC_INCLUDEDIR "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
set(KW_PC_VERSION "${PROJECT_VERSION}")
set(KW_PC_URL "${KW_HOMEPAGE_URL}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/kaleidoweaver-spi.pc.in" "${CMAKE_BINARY_DIR}/data/kaleidoweaver-spi.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/data/kaleidoweaver-spi.pc" DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig
        COMPONENT dev)

if(NOT KW_BUILD_GUI)
    return()
endif()

# Nothing about the prefix is compiled in: an installed or moved copy finds its plug-ins, helpers and
# settings from its own path.
install(TARGETS kaleidoweaver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES "${KW_MAN_DIR}/kaleidoweaver.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${KW_DATA_DIR}/${KW_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The AppStream description names the project's web address (its page and its screenshot).
configure_file("${KW_DATA_DIR}/${KW_APP_ID}.metainfo.xml" "${CMAKE_BINARY_DIR}/data/${KW_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/data/${KW_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(kw_icon_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES "${CMAKE_SOURCE_DIR}/src/app/icons/kaleidoweaver-16.png"
    DESTINATION "${kw_icon_dir}/16x16/apps" RENAME kaleidoweaver.png)
foreach(size 22 24 32 48 64 128 256)
    install(FILES "${KW_DATA_DIR}/icons/kaleidoweaver-${size}.png"
        DESTINATION "${kw_icon_dir}/${size}x${size}/apps" RENAME kaleidoweaver.png)
endforeach()
install(FILES "${KW_DATA_DIR}/icons/kaleidoweaver.svg" DESTINATION "${kw_icon_dir}/scalable/apps")
