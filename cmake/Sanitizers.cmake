# DB_UTILS_SANITIZE: "address;undefined" or "thread"; applies to every target.
if(DB_UTILS_SANITIZE)
  string(REPLACE ";" "," _san "${DB_UTILS_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

# Shared libraries link with -Wl,--no-undefined, so that a missing symbol
# fails the build rather than the load. clang leaves its sanitizer runtimes
# out of shared libraries (the executable brings them), so with clang and a
# sanitizer the libraries link without that check.
set(DB_UTILS_NO_UNDEFINED "-Wl,--no-undefined")
if(DB_UTILS_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(DB_UTILS_NO_UNDEFINED "")
endif()
