# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages, made from the build tree by `cpack -G DEB` in the build folder, one for each install
# component (the default component of every install() is "program", cf. the top CMakeLists.txt):
#   kaleidoweaver_<version>-1_<arch>.deb     component program: the programs, the plug-ins, the helpers, the
#                                            manual pages, the desktop files and icons
#   kaleidoweaver-dev_<version>-1_all.deb    component dev: the plug-in interface headers and their .pc
# The program's run-time dependencies are computed by dpkg-shlibdeps from the programs and plug-ins; the picture
# libraries that the plug-ins and the core open only at their first use are invisible to it and are named here, by
# the package that holds each soname this build found (kw_add_plugin's OPENS and KW_CORE_OPENS, looked up with
# dpkg -S), so a package built on another release names that release's libraries.
# (Little CMS, which every plug-in links, is found by dpkg-shlibdeps.)
# cmake/PackageStage.cmake turns each staged tree into what Debian expects (copyright, compressed changelog
# and manual pages, no licence files beside the documentation).

set(KW_PACKAGE_MAINTAINER "The Kaleidoweaver authors <kaleidoweaver@users.noreply.github.com>" CACHE STRING
    "Maintainer named by the Debian package")

# kw_deb_package_of(VARIABLE SONAME): the Debian package that holds the library SONAME on this machine, as dpkg
# knows it. Where dpkg does not know it, only a guess from Debian's usual naming is left (libfoo.so.1 in libfoo1,
# libfoo2.so.1 in libfoo2-1, an underscore as a hyphen), which a library shipped in another library's package
# defeats (libjxl_threads.so.0.7 is in libjxl0.7, not libjxl-threads0.7): said as a warning where dpkg exists.
function(kw_deb_package_of variable soname)
    set(package "${soname}")
    if(soname MATCHES "^(.*[0-9])\\.so\\.(.+)$")
        set(package "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
    elseif(soname MATCHES "^(.*)\\.so\\.(.+)$")
        set(package "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
    string(REPLACE "_" "-" package "${package}")
    string(TOLOWER "${package}" package)
    find_program(KW_DPKG dpkg)
    if(KW_DPKG)
        # The library of this build's architecture (another one's, such as libc6-i386's, may be installed too).
        execute_process(COMMAND ${KW_DPKG} -S "*/${CMAKE_LIBRARY_ARCHITECTURE}/${soname}"
                        OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE status)
        if(status EQUAL 0 AND found MATCHES "^([^:,]+)[:,]")
            set(package "${CMAKE_MATCH_1}")
        else()
            message(WARNING "No installed package holds ${soname}: the Debian package depends on ${package}, a guess")
        endif()
    endif()
    set(${variable} "${package}" PARENT_SCOPE)
endfunction()

# The libraries the shipped plug-ins open at their first picture (kw_add_plugin's OPENS) and those the core
# opens at their first use (KW_CORE_OPENS), by their packages.
set(kw_deb_lazy)
foreach(soname IN LISTS KW_CORE_OPENS)
    kw_deb_package_of(package "${soname}")
    list(APPEND kw_deb_lazy "${package}")
endforeach()
foreach(plugin IN LISTS KW_SHIPPED_PLUGINS)
    get_target_property(sonames ${plugin} KW_OPENS)
    foreach(soname IN LISTS sonames)
        kw_deb_package_of(package "${soname}")
        list(APPEND kw_deb_lazy "${package}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES kw_deb_lazy)
# The core's sonames for the package test, which checks that Depends names their packages (the plug-ins' are in
# shipped-plugins.txt).
string(REPLACE ";" " " kw_core_opens_line "${KW_CORE_OPENS}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/core-opens.txt
     CONTENT "# libraries the core opens at their first use, by soname\n${kw_core_opens_line}\n")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kaleidoweaver")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Kaleidoweaver authors")
set(CPACK_PACKAGE_CONTACT "${KW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dev)

# Debian's descriptions: the summary, then the extended description in lines of at most 80 columns, an empty
# line between paragraphs. (No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one summary before both.)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION [[turn a picture into a mirror-symmetric one
Kaleidoweaver turns a picture into an exactly mirror-symmetric one: one side
of an axis is kept and mirrored onto the other. The source may first be
rotated by any whole angle over a background colour, and the result may be
turned by a quarter or half turn.

It reads JPEG and BMP pictures, and through its plug-ins PNG, WebP, GIF, HEIC,
AVIF, JPEG XL and TIFF; it writes JPEG, PNG or BMP. Windows picture-reader
plug-ins run under Wine, each in a process of its own. The command-line
program kaleidoweaver-cli applies the same settings to many pictures.]])
set(CPACK_DEBIAN_DEV_DESCRIPTION [[plug-in interface of Kaleidoweaver
The C headers of Kaleidoweaver's picture-reader plug-in interface (MIT
licence) and their pkg-config file, kaleidoweaver-spi, whose plugindir
variable names the folder of the installed plug-ins.

A plug-in built against them is a shared library with the interface's
exports; it may be under any licence.]])

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KW_HOMEPAGE_URL}")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME "kaleidoweaver")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
# The window's texts are Japanese under the C locale, so without a Japanese font every label is a row of
# boxes: the font is a dependency of the window. Qt's own translations are recommended. Wine serves Windows
# plug-ins only (wine32, Multi-Arch: foreign, for the 32-bit ones), so it is a suggestion; a build without the
# window names nothing of it.
set(kw_deb_depends ${kw_deb_lazy})
if(KW_BUILD_GUI)
    list(PREPEND kw_deb_depends "fonts-ipafont-gothic | fonts-japanese-gothic")
    set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
string(JOIN ", " CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS ${kw_deb_depends})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "wine64 | wine, wine32")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "kaleidoweaver-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE "all")
# The headers build a plug-in; running one takes the program.
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "kaleidoweaver")

# Handed to the staging script through the CPack configuration (only CPACK_ names are kept there).
set(CPACK_KW_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
set(CPACK_KW_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_KW_PACKAGES "program=kaleidoweaver;dev=kaleidoweaver-dev")
set(CPACK_KW_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/PackageStage.cmake")

include(CPack)
