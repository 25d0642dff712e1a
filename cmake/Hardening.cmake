# SPDX-License-Identifier: GPL-3.0-or-later
# The usual hardening of a distribution's build, added only where the builder gave no flags of their own:
# a distribution passes its own CFLAGS/CXXFLAGS/LDFLAGS (and with them its own hardening), and those are
# taken as they are. KW_HARDENING=AUTO (the default) decides by that; ON adds the hardening regardless,
# OFF never adds it.
#   - position-independent executables (PIE), so that the programs load at a random address;
#   - RELRO and immediate binding (-z relro -z now): the relocation tables are read-only once loaded;
#   - -fstack-protector-strong;
#   - -D_FORTIFY_SOURCE=2 in optimised builds (the checks need the optimiser), not with the sanitizers,
#     whose own interceptors take the place of the checked functions.

set(KW_HARDENING "AUTO" CACHE STRING "Add PIE, RELRO, immediate binding, stack protector and _FORTIFY_SOURCE (AUTO: only when no compiler or linker flags were given)")
set_property(CACHE KW_HARDENING PROPERTY STRINGS AUTO ON OFF)

# On the first configure CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment into its cache, but not
# CPPFLAGS, where distributions pass their preprocessor flags (Debian's dpkg-buildflags: -Wdate-time
# -D_FORTIFY_SOURCE=2): that one is taken the same way, once, into KW_CPPFLAGS, and given to every C and C++
# compilation of the build.
set(KW_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING "Preprocessor flags of every C and C++ compilation (CPPFLAGS at the first configure)")
separate_arguments(kw_cppflags UNIX_COMMAND "${KW_CPPFLAGS}")
add_compile_options(${kw_cppflags})

# The flags as the builder gave them.
set(kw_given_flags "${CMAKE_C_FLAGS}${CMAKE_CXX_FLAGS}${CMAKE_EXE_LINKER_FLAGS}${CMAKE_SHARED_LINKER_FLAGS}")
string(APPEND kw_given_flags "${CMAKE_MODULE_LINKER_FLAGS}${KW_CPPFLAGS}")
string(STRIP "${kw_given_flags}" kw_given_flags)

if(KW_HARDENING STREQUAL "AUTO")
    if(kw_given_flags STREQUAL "")
        set(kw_harden ON)
    else()
        set(kw_harden OFF)
        message(STATUS "Hardening: compiler or linker flags were given, taken as they are")
    endif()
elseif(KW_HARDENING)
    set(kw_harden ON)
else()
    set(kw_harden OFF)
endif()

# For the tests that read the hardening back from the installed programs.
set(KW_HARDENED ${kw_harden})
if(kw_harden)
    include(CheckPIESupported)
    check_pie_supported(OUTPUT_VARIABLE kw_pie_output LANGUAGES C CXX)
    if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
        message(WARNING "Hardening: the linker cannot make position-independent executables:\n${kw_pie_output}")
    endif()
    # With policy CMP0083 (new since CMake 3.14) this also links executables with -pie.
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
    if(NOT KW_SANITIZE)
        # Undefined first: a compiler that defines it by default would otherwise warn of a redefinition.
        add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()
    message(STATUS "Hardening: PIE, RELRO, immediate binding, stack protector, _FORTIFY_SOURCE=2 in optimised builds")
endif()
