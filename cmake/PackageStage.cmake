# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree before the Debian package is made from it:
#   - usr/share/doc/kaleidoweaver/copyright in Debian's machine-readable form (data/package/copyright),
#     which carries both licences: the licence files beside the documentation go;
#   - changelog.Debian.gz and the manual pages compressed with gzip -9n (no name, no time stamp, so the
#     same tree always gives the same bytes);
#   - the ELF files (already stripped by CPack) without the compiler's .comment section;
#   - lintian's overrides for what does not apply to a package built outside the archive.
# The variables are CPack's own and the CPACK_KW_ ones of cmake/Package.cmake.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

# The staged files lie under the packaging prefix in the temporary directory of this generator.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
    message(FATAL_ERROR "no staged tree under ${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
set(usr "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/${CPACK_KW_DOCDIR}")
set(data "${CPACK_KW_SOURCE_DIR}/data/package")

find_program(gzip_program gzip REQUIRED)
function(kw_gzip file)
    execute_process(COMMAND "${gzip_program}" -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endfunction()

file(MAKE_DIRECTORY "${doc}")
file(REMOVE "${doc}/LICENSE")
configure_file("${data}/copyright" "${doc}/copyright" @ONLY)
configure_file("${data}/changelog.Debian" "${doc}/changelog.Debian" @ONLY)
kw_gzip("${doc}/changelog.Debian")

file(GLOB_RECURSE pages "${usr}/${CPACK_KW_MANDIR}/*.[1-9]")
foreach(page ${pages})
    kw_gzip("${page}")
endforeach()

# CPack's strip leaves the compilers' identification; Debian's own packaging drops it too.
find_program(objcopy_program objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${usr}/bin/*" "${usr}/lib/*")
foreach(file ${staged})
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${objcopy_program}" --remove-section=.comment "${file}" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "objcopy ${file} failed")
        endif()
    endif()
endforeach()

file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE "${data}/lintian-overrides" "${usr}/share/lintian/overrides/kaleidoweaver")
