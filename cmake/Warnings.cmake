add_library(kw_warnings INTERFACE)
target_compile_options(kw_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wold-style-cast -Wcast-align -Wformat=2)
if(KW_WERROR)
    target_compile_options(kw_warnings INTERFACE -Werror)
endif()
