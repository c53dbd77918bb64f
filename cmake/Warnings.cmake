# Strict warnings for the project's own targets only. DB_UTILS_WERROR turns
# them into errors: scripts/build and CI set it; a packager's build with a
# newer or other compiler keeps going on a new warning.
option(DB_UTILS_WERROR "Treat warnings in the project's own code as errors" OFF)

function(db_utils_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(DB_UTILS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# GCC 12 (and later, until the fix) reports a false -Wrestrict inside
# std::string's _M_replace when a literal is put before a string
# ("text" + std::string) and the call is inlined at -O2 or -O3: GCC bug
# 105329. The warning is switched off for the given sources of the calling
# directory only, and only with GCC.
function(db_utils_without_false_restrict)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-restrict)
  endif()
endfunction()
