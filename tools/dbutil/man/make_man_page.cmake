# Writes dbutil(1) with help2man from the tool's own help, so the page
# follows the commands: the top level's --help and --version, then a
# COMMANDS section with the --help of every command and sub-command, then
# the hand-written sections of dbutil.h2m.
#   cmake -DDBUTIL=<dbutil> -DHELP2MAN=<help2man> -DSTATIC=<dbutil.h2m>
#         -DWORK=<folder> -DOUT=<dbutil.1> -P make_man_page.cmake

# The commands listed under "Subcommands:" in a --help text.
function(_list_commands help out)
  set(names "")
  set(in_list OFF)
  string(REPLACE "\n" ";" lines "${help}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(in_list ON)
    elseif(in_list AND line MATCHES "^  ([a-z][a-z-]*)( |$)")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_list AND NOT line MATCHES "^ ")
      set(in_list OFF)
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(_help out)
  execute_process(COMMAND "${DBUTIL}" ${ARGN} --help
    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dbutil ${ARGN} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The help text as literal roff lines.
function(_as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(section "[COMMANDS]\n")
_help(top)
_list_commands("${top}" commands)
foreach(command IN LISTS commands)
  _help(help ${command})
  _as_roff("${help}" roff)
  string(APPEND section ".SS \"dbutil ${command}\"\n.nf\n${roff}.fi\n")
  _list_commands("${help}" subcommands)
  foreach(sub IN LISTS subcommands)
    _help(help ${command} ${sub})
    _as_roff("${help}" roff)
    string(APPEND section ".SS \"dbutil ${command} ${sub}\"\n.nf\n${roff}.fi\n")
  endforeach()
endforeach()

file(READ "${STATIC}" static_sections)
set(include "${WORK}/dbutil.include.h2m")
file(WRITE "${include}" "${section}\n${static_sections}")
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1
    "--name=look into and maintain the records of the monitoring host"
    --include=${include} --output=${OUT} "${DBUTIL}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
