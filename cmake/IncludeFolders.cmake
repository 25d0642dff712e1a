# Every include folder that a target of the project names (INCLUDE_DIRECTORIES and
# INTERFACE_INCLUDE_DIRECTORIES) must be a folder that exists, and never the file system's root: a folder
# that is not there, or `/`, makes a wrong #include compile silently against whatever the compiler finds
# next. The check runs once the whole project is read (kw_check_include_folders is deferred to the end of
# the top-level folder). Entries that are generator expressions are known only at generation and left out.
# Any other fault is an error with KW_WERROR (the ci presets), a warning otherwise.

# kw_include_folder_faults(VARIABLE DIRECTORY): the faults of the targets of DIRECTORY and its subfolders,
# one "target property: folder (reason)" text each, appended to VARIABLE.
function(kw_include_folder_faults variable directory)
    set(faults ${${variable}})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
            get_target_property(folders ${target} ${property})
            if(NOT folders)
                continue()
            endif()
            foreach(folder IN LISTS folders)
                if(folder MATCHES "\\$<")
                    continue()
                endif()
                if(NOT IS_ABSOLUTE "${folder}")
                    list(APPEND faults "${target} ${property}: ${folder} (not an absolute path)")
                elseif(NOT IS_DIRECTORY "${folder}")
                    list(APPEND faults "${target} ${property}: ${folder} (no such folder)")
                else()
                    file(REAL_PATH "${folder}" real)
                    if(real STREQUAL "/")
                        list(APPEND faults "${target} ${property}: ${folder} (the file system's root)")
                    endif()
                endif()
            endforeach()
        endforeach()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        kw_include_folder_faults(faults ${subdirectory})
    endforeach()
    set(${variable} ${faults} PARENT_SCOPE)
endfunction()

function(kw_check_include_folders)
    set(faults)
    kw_include_folder_faults(faults ${CMAKE_SOURCE_DIR})
    if(NOT faults)
        return()
    endif()
    list(JOIN faults "\n  " text)
    set(mode WARNING)
    if(KW_WERROR)
        set(mode FATAL_ERROR)
    endif()
    message(${mode} "include folders that are not real folders:\n  ${text}")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kw_check_include_folders)
