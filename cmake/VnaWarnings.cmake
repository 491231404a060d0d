# Warnings for our own targets only: link PRIVATE, never into third-party code.
add_library(vna_warnings INTERFACE)
add_library(vna::warnings ALIAS vna_warnings)
target_compile_options(vna_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor
    $<$<BOOL:${VNA_WERROR}>:-Werror>)
