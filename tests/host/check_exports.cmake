# Fails unless LIB defines exactly the ten _host_* services as dynamic symbols,
# each under the symbol version HOST_SERVICES_0.
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" lines "${out}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n?([^ ]+) [A-Za-z]$" "\\1" name "${line}")
  if(name MATCHES "^(HOST_SERVICES_0|_init|_fini)$")
    continue()  # the version node itself, and the loader's hooks
  endif()
  # Each service carries the interface's version as its default version.
  if(NOT name MATCHES "@@HOST_SERVICES_0$")
    message(FATAL_ERROR "${name} is not exported under the version HOST_SERVICES_0")
  endif()
  string(REGEX REPLACE "@@.*$" "" name "${name}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected _host_cipher_Decrypt _host_cipher_Encrypt _host_path_Data _host_path_Default
    _host_time_Now _host_time_NowLocal _host_time_NowText _host_time_ToLocal
    _host_util_MakeDirs _host_util_Trace)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()
