# Windows programs and libraries built with the MinGW cross compilers, for the plug-in helper that runs
# Windows plug-ins under Wine and for the tests' Windows plug-ins. A compiler that is missing leaves its
# architecture out (KW_MINGW_<arch> empty); the build of everything else goes on.
find_program(KW_MINGW_x86_64 x86_64-w64-mingw32-gcc)
find_program(KW_MINGW_i686 i686-w64-mingw32-gcc)

# The Windows files are the same in every build of the same sources (no sanitizer, no build type): a build
# may take them from another build tree instead of compiling them again (the ci-asan preset takes them
# from ci-release). That tree builds them by its own rules, brought up to date at every build of this one,
# and they are copied here under the same names. Without that tree (not configured yet) they are built here.
set(KW_MINGW_FROM "" CACHE PATH
    "A build tree of the same sources whose Windows helpers and test plug-ins are copied instead of built")
set(kw_mingw_from "")
if(KW_MINGW_FROM)
    get_filename_component(kw_mingw_from "${KW_MINGW_FROM}" ABSOLUTE)
    if(kw_mingw_from STREQUAL CMAKE_BINARY_DIR)
        message(FATAL_ERROR "KW_MINGW_FROM names this build tree itself")
    elseif(NOT EXISTS "${kw_mingw_from}/CMakeCache.txt")
        message(STATUS "MinGW: ${kw_mingw_from} is no build tree (yet); the Windows files are built here")
        set(kw_mingw_from "")
    else()
        message(STATUS "MinGW: the Windows files come from ${kw_mingw_from}")
    endif()
endif()

# kw_mingw_build(TARGET name ARCH x86_64|i686 KIND exe|dll OUTPUT file SOURCES src...
#                [HEADERS header...] [DEFINITIONS def...] [INCLUDES dir...] [OPTIONS flag...] [LIBS lib...]):
# a custom target `name` that builds `file` (a full path) from C sources with the architecture's compiler,
# again whenever a source or one of the listed headers changes (with KW_MINGW_FROM: takes it from there).
# Nothing of the C library is needed at run time beyond what every Windows has (libgcc linked statically).
function(kw_mingw_build)
    cmake_parse_arguments(ARG "" "TARGET;ARCH;KIND;OUTPUT" "SOURCES;HEADERS;DEFINITIONS;INCLUDES;OPTIONS;LIBS" ${ARGN})
    set(compiler ${KW_MINGW_${ARG_ARCH}})
    if(NOT compiler)
        return()
    endif()
    if(kw_mingw_from)
        kw_mingw_take(${ARG_TARGET} ${ARG_OUTPUT})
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

# kw_mingw_take(TARGET OUTPUT): the target `TARGET` that copies OUTPUT from the same place in KW_MINGW_FROM.
# One custom target, kw_mingw_from, first builds every such target in that tree (one build there, whatever
# their number) and then copies their files; the copying targets stand for it under the usual names.
function(kw_mingw_take target output)
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${output})
    set_property(GLOBAL APPEND PROPERTY KW_MINGW_TAKEN_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY KW_MINGW_TAKEN_FILES ${relative})
    if(NOT TARGET kw_mingw_from)
        add_custom_target(kw_mingw_from ALL
            COMMAND ${CMAKE_COMMAND} -P ${CMAKE_BINARY_DIR}/MinGWFrom.cmake
            COMMENT "Taking the Windows files from ${kw_mingw_from}"
            VERBATIM)
        cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kw_mingw_write_take_script)
    endif()
    add_custom_target(${target})
    add_dependencies(${target} kw_mingw_from)
endfunction()

# The script of kw_mingw_from, written once every target is known.
function(kw_mingw_write_take_script)
    get_property(targets GLOBAL PROPERTY KW_MINGW_TAKEN_TARGETS)
    get_property(files GLOBAL PROPERTY KW_MINGW_TAKEN_FILES)
    list(JOIN targets " " targets)
    list(JOIN files " " files)
    file(WRITE ${CMAKE_BINARY_DIR}/MinGWFrom.cmake
        "set(from [==[${kw_mingw_from}]==])\n"
        "set(to [==[${CMAKE_BINARY_DIR}]==])\n"
        "execute_process(COMMAND [==[${CMAKE_COMMAND}]==] --build \${from} --target ${targets}\n"
        "                RESULT_VARIABLE status)\n"
        "if(NOT status EQUAL 0)\n"
        "    message(FATAL_ERROR \"the Windows files could not be built in \${from}\")\n"
        "endif()\n"
        "foreach(file ${files})\n"
        "    get_filename_component(folder \"\${to}/\${file}\" DIRECTORY)\n"
        "    file(MAKE_DIRECTORY \"\${folder}\")\n"
        "    file(COPY_FILE \"\${from}/\${file}\" \"\${to}/\${file}\" ONLY_IF_DIFFERENT)\n"
        "endforeach()\n")
endfunction()
