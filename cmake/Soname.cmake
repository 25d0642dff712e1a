# SPDX-License-Identifier: GPL-3.0-or-later
# kw_soname(VARIABLE LIBRARY_FILE): the soname of a shared library file (what code that opens the library at its
# first use asks the loader for), read with objdump at configure time.
function(kw_soname variable file)
    execute_process(COMMAND objdump -p ${file} OUTPUT_VARIABLE dump ERROR_QUIET)
    string(REGEX MATCH "SONAME +([^\n]+)" found "${dump}")
    if(NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "no soname in ${file}")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" soname)
    set(${variable} ${soname} PARENT_SCOPE)
endfunction()
