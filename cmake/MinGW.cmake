# Windows programs and libraries built with the MinGW cross compilers, for the plug-in helper that runs
# Windows plug-ins under Wine and for the tests' Windows plug-ins. A compiler that is missing leaves its
# architecture out (KW_MINGW_<arch> empty); the build of everything else goes on.
find_program(KW_MINGW_x86_64 x86_64-w64-mingw32-gcc)
find_program(KW_MINGW_i686 i686-w64-mingw32-gcc)

# kw_mingw_build(TARGET name ARCH x86_64|i686 KIND exe|dll OUTPUT file SOURCES src...
#                [HEADERS header...] [DEFINITIONS def...] [INCLUDES dir...] [OPTIONS flag...] [LIBS lib...]):
# a custom target `name` that builds `file` (a full path) from C sources with the architecture's compiler,
# again whenever a source or one of the listed headers changes.
# Nothing of the C library is needed at run time beyond what every Windows has (libgcc linked statically).
function(kw_mingw_build)
    cmake_parse_arguments(ARG "" "TARGET;ARCH;KIND;OUTPUT" "SOURCES;HEADERS;DEFINITIONS;INCLUDES;OPTIONS;LIBS" ${ARGN})
    set(compiler ${KW_MINGW_${ARG_ARCH}})
    if(NOT compiler)
        return()
    endif()
    set(flags -std=gnu11 -O3 -Wall -Wextra -Werror -static-libgcc)
    if(ARG_KIND STREQUAL "dll")
        list(APPEND flags -shared)
    endif()
    if(ARG_ARCH STREQUAL "i686")
        # The 32-bit programs may use the whole 4 GiB that a 64-bit system gives a 32-bit process.
        list(APPEND flags -Wl,--large-address-aware)
    endif()
    set(sources)
    foreach(source ${ARG_SOURCES})
        get_filename_component(source ${source} ABSOLUTE)
        list(APPEND sources ${source})
    endforeach()
    list(TRANSFORM ARG_DEFINITIONS PREPEND -D)
    list(TRANSFORM ARG_INCLUDES PREPEND -I)
    list(TRANSFORM ARG_LIBS PREPEND -l)
    add_custom_command(OUTPUT ${ARG_OUTPUT}
        COMMAND ${compiler} ${flags} ${ARG_OPTIONS} ${ARG_DEFINITIONS} ${ARG_INCLUDES} -o ${ARG_OUTPUT} ${sources}
                ${ARG_LIBS}
        DEPENDS ${sources} ${ARG_HEADERS}
        COMMENT "Building the Windows ${ARG_KIND} ${ARG_OUTPUT}"
        VERBATIM)
    add_custom_target(${ARG_TARGET} ALL DEPENDS ${ARG_OUTPUT})
    # The folders given with -I, where the check of every target's include folders (IncludeFolders.cmake) sees them.
    list(TRANSFORM ARG_INCLUDES REPLACE "^-I" "")
    set_target_properties(${ARG_TARGET} PROPERTIES INCLUDE_DIRECTORIES "${ARG_INCLUDES}")
endfunction()
