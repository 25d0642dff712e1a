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

# The About box's address is compiled in. The build folder's program opens the README.md copied
# beside it, which an installed copy does not have, so the installed program is linked separately:
# the same objects, except AboutUnit.cpp compiled with the installed documentation's address.
# Objects given directly to the linker come before the static libraries, so kw_app's own
# AboutUnit object is never pulled in.
if(KW_INSTALLED_HOMEPAGE_URL)
    set(KW_INSTALLED_ABOUT_ADDRESS "${KW_INSTALLED_HOMEPAGE_URL}")
elseif(NOT KW_HOMEPAGE_URL STREQUAL "README.md")
    set(KW_INSTALLED_ABOUT_ADDRESS "${KW_HOMEPAGE_URL}")
else()
    set(KW_INSTALLED_ABOUT_ADDRESS "${CMAKE_INSTALL_FULL_DOCDIR}/README.md")
endif()
add_executable(kaleidoweaver-installed
    "${CMAKE_SOURCE_DIR}/src/app/main.cpp"
    "${CMAKE_SOURCE_DIR}/src/app/AboutUnit.cpp")
# kw_app already carries the meta-object code and the resources.
set_target_properties(kaleidoweaver-installed PROPERTIES
    OUTPUT_NAME kaleidoweaver
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/install-bin"
    AUTOMOC OFF
    AUTORCC OFF
    AUTOUIC OFF)
target_compile_definitions(kaleidoweaver-installed PRIVATE KW_HOMEPAGE_URL="${KW_INSTALLED_ABOUT_ADDRESS}")
target_link_libraries(kaleidoweaver-installed PRIVATE kw_main kw_warnings)
install(TARGETS kaleidoweaver-installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
