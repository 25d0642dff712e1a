# SPDX-License-Identifier: GPL-3.0-or-later
# Everything `cmake --install` puts under the prefix, in the GNU directories:
#   bin/                                   kaleidoweaver, kaleidoweaver-cli
#   share/doc/kaleidoweaver/               README.md, LICENSE
#   share/man/man1/                        kaleidoweaver.1, kaleidoweaver-cli.1
#   share/icons/hicolor/<N>x<N>/apps/      kaleidoweaver.png (16 .. 256), scalable/apps/kaleidoweaver.svg
#   share/applications/, share/metainfo/   the desktop entry and the AppStream description
# The data files live in data/; the 16 and 32 pixel icons are the program's own (src/app/icons).
# The manual pages carry the project's version: they are installed as configured from data/man.

set(KW_APP_ID "io.github.kaleidoweaver.Kaleidoweaver")
set(KW_DATA_DIR "${CMAKE_SOURCE_DIR}/data")
set(KW_MAN_DIR "${CMAKE_BINARY_DIR}/man")
foreach(page kaleidoweaver kaleidoweaver-cli)
    configure_file("${KW_DATA_DIR}/man/${page}.1" "${KW_MAN_DIR}/${page}.1" @ONLY)
endforeach()

install(TARGETS kaleidoweaver-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${KW_MAN_DIR}/kaleidoweaver-cli.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(NOT KW_BUILD_GUI)
    return()
endif()

# Nothing about the prefix is compiled in: an installed or moved copy finds its plug-ins, helpers and
# settings from its own path.
install(TARGETS kaleidoweaver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES "${KW_MAN_DIR}/kaleidoweaver.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${KW_DATA_DIR}/${KW_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${KW_DATA_DIR}/${KW_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(kw_icon_dir "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
foreach(size 16 32)
    install(FILES "${CMAKE_SOURCE_DIR}/src/app/icons/kaleidoweaver-${size}.png"
        DESTINATION "${kw_icon_dir}/${size}x${size}/apps" RENAME kaleidoweaver.png)
endforeach()
foreach(size 22 24 48 64 128 256)
    install(FILES "${KW_DATA_DIR}/icons/kaleidoweaver-${size}.png"
        DESTINATION "${kw_icon_dir}/${size}x${size}/apps" RENAME kaleidoweaver.png)
endforeach()
install(FILES "${KW_DATA_DIR}/icons/kaleidoweaver.svg" DESTINATION "${kw_icon_dir}/scalable/apps")
