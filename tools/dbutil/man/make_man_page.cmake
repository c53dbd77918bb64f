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

# The help text of a command as roff that man fills to the reader's width:
# its first line and the usage as paragraphs, each heading ("Options:") in
# italics, and each entry (an option, a positional, a subcommand) as a
# tagged paragraph whose description the help continues on lines indented
# to its description column.
function(_as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # Kept whole while the text is a CMake list of its lines.
  string(REPLACE ";" "@SEMICOLON@" text "${text}")
  string(REPLACE "[" "@OPEN@" text "${text}")
  string(REPLACE "]" "@CLOSE@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([.'])" "\\\\&\\1" line "${line}")
    if(line STREQUAL "")
      continue()
    elseif(line MATCHES "^[A-Z][A-Za-z]*:$")
      string(APPEND roff ".PP\n\\fI${line}\\fR\n")
    elseif(line MATCHES "^                              +(.*)$")
      string(APPEND roff "${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  ([^ ]+)( ?[^ ].*)?$")
      # "  NAMES TYPE      description": the description starts at column 30
      # when the names leave room for it, else on the next line.
      set(names "${CMAKE_MATCH_1}")
      set(rest "${CMAKE_MATCH_2}")
      set(description "")
      if(rest MATCHES "^(.*[^ ])   +([^ ].*)$")
        set(rest "${CMAKE_MATCH_1}")
        set(description "${CMAKE_MATCH_2}")
      elseif(rest MATCHES "^   +([^ ].*)$")
        set(rest "")
        set(description "${CMAKE_MATCH_1}")
      endif()
      string(APPEND roff ".TP\n\\fB${names}\\fR${rest}\n")
      if(NOT description STREQUAL "")
        string(APPEND roff "${description}\n")
      endif()
    else()
      string(APPEND roff ".PP\n${line}\n")
    endif()
  endforeach()
  string(REPLACE "@SEMICOLON@" ";" roff "${roff}")
  string(REPLACE "@OPEN@" "[" roff "${roff}")
  string(REPLACE "@CLOSE@" "]" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

set(section "[COMMANDS]\n.nh\n")
_help(top)
_list_commands("${top}" commands)
foreach(command IN LISTS commands)
  _help(help ${command})
  _as_roff("${help}" roff)
  string(APPEND section ".SS \"dbutil ${command}\"\n${roff}")
  _list_commands("${help}" subcommands)
  foreach(sub IN LISTS subcommands)
    _help(help ${command} ${sub})
    _as_roff("${help}" roff)
    string(APPEND section ".SS \"dbutil ${command} ${sub}\"\n${roff}")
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
