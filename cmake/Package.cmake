# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, made from the build tree by `cpack -G DEB` in the build folder:
# kaleidoweaver_<version>-1_<arch>.deb with everything `cmake --install` puts under /usr.
# Its run-time dependencies are computed by dpkg-shlibdeps from the programs and plug-ins; the picture
# libraries that the plug-ins and the core open only at their first use are invisible to it and are named
# here, by the package that holds each soname opened so (looked up with dpkg -S when making the build).
# (Little CMS, which every plug-in links, is found by dpkg-shlibdeps.)
# cmake/PackageStage.cmake turns the staged tree into what Debian expects (copyright, compressed
# changelog and manual pages, no licence files beside the documentation).

set(KW_PACKAGE_MAINTAINER "The Kaleidoweaver authors <kaleidoweaver@users.noreply.github.com>" CACHE STRING
    "Maintainer named by the Debian package")

# kw_deb_package_of(VARIABLE SONAME): the Debian package that holds the library SONAME on this machine or, when
# dpkg does not know it, the name Debian gives such a library's package (libfoo.so.1 in libfoo1, libfoo2.so.1 in
# libfoo2-1, an underscore as a hyphen).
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
        execute_process(COMMAND ${KW_DPKG} -S "*/${soname}" OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE status)
        if(status EQUAL 0 AND found MATCHES "^([^:,]+)[:,]")
            set(package "${CMAKE_MATCH_1}")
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
string(JOIN ", " kw_deb_lazy ${kw_deb_lazy})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kaleidoweaver")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Kaleidoweaver authors")
set(CPACK_PACKAGE_CONTACT "${KW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn a picture into a mirror-symmetric one")
# Debian's extended description: lines of at most 80 columns, an empty line between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [[
Kaleidoweaver turns a picture into an exactly mirror-symmetric one: one side
of an axis is kept and mirrored onto the other. The source may first be
rotated by any whole angle over a background colour, and the result may be
turned by a quarter or half turn.

It reads JPEG and BMP pictures, and through its plug-ins PNG, WebP, GIF, HEIC,
AVIF, JPEG XL and TIFF; it writes JPEG, PNG or BMP. Windows picture-reader
plug-ins run under Wine, each in a process of its own. The command-line
program kaleidoweaver-cli applies the same settings to many pictures.

The package also holds the plug-in interface headers (MIT licence) and their
pkg-config file, for building plug-ins.]])
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KW_HOMEPAGE_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kw_deb_lazy}")
# Wine runs Windows plug-ins only; the window's Japanese texts want the font and Qt's own translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wine64 | wine, fonts-ipafont-gothic, qt6-translations-l10n")

# Handed to the staging script through the CPack configuration (only CPACK_ names are kept there).
set(CPACK_KW_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
set(CPACK_KW_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_KW_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/PackageStage.cmake")

include(CPack)
