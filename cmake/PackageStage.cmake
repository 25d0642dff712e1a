# SPDX-License-Identifier: GPL-3.0-or-later
# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged trees before the Debian packages are made from them:
#   - usr/share/doc/PACKAGE/copyright in Debian's machine-readable form (data/package/copyright), which
#     carries both licences: the licence files beside the documentation go;
#   - changelog.Debian.gz and the manual pages compressed with gzip -9n (no name, no time stamp, so the
#     same tree always gives the same bytes);
#   - the ELF files (already stripped by CPack) without the compiler's .comment section;
#   - lintian's overrides (data/package/lintian-overrides.PACKAGE) for what does not apply to a package built
#     outside the archive.
# The variables are CPack's own and the CPACK_KW_ ones of cmake/Package.cmake.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

find_program(gzip_program gzip REQUIRED)
function(kw_gzip file)
    execute_process(COMMAND "${gzip_program}" -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
    endif()
endfunction()
find_program(objcopy_program objcopy REQUIRED)
set(data "${CPACK_KW_SOURCE_DIR}/data/package")

# kw_stage(USR PACKAGE): the staged tree under USR of the package PACKAGE, as Debian wants it.
function(kw_stage usr package)
    # Every package has its own copyright and changelog in /usr/share/doc/PACKAGE; the program's documentation
    # folder is the program package's.
    set(doc "${usr}/share/doc/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(REMOVE "${usr}/${CPACK_KW_DOCDIR}/LICENSE")
    # The files made here get the modes Debian wants (0644) whatever the umask of the build.
    set(mode FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    configure_file("${data}/copyright" "${doc}/copyright" @ONLY ${mode})
    configure_file("${data}/changelog.Debian" "${doc}/changelog.Debian" @ONLY ${mode})
    kw_gzip("${doc}/changelog.Debian")

    file(GLOB_RECURSE pages "${usr}/${CPACK_KW_MANDIR}/*.[1-9]")
    foreach(page ${pages})
        kw_gzip("${page}")
    endforeach()

    # CPack's strip leaves the compilers' identification; Debian's own packaging drops it too.
    file(GLOB_RECURSE staged LIST_DIRECTORIES false "${usr}/bin/*" "${usr}/lib/*" "${usr}/libexec/*")
    foreach(file ${staged})
        file(READ "${file}" magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
            execute_process(COMMAND "${objcopy_program}" --remove-section=.comment "${file}" RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR "objcopy ${file} failed")
            endif()
        endif()
    endforeach()

    if(EXISTS "${data}/lintian-overrides.${package}")
        file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
        configure_file("${data}/lintian-overrides.${package}" "${usr}/share/lintian/overrides/${package}" COPYONLY
                       ${mode})
    endif()
endfunction()

# Each component's files lie in a folder of its own in the temporary directory, under the packaging prefix.
foreach(entry IN LISTS CPACK_KW_PACKAGES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    set(usr "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
    if(NOT IS_DIRECTORY "${usr}")
        message(FATAL_ERROR "no staged tree of ${package} under ${usr}")
    endif()
    kw_stage("${usr}" "${package}")
endforeach()
