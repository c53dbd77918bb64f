# bash completion for dbutil. Commands, options and the choices of an option
# are read from the tool's own --help at the level being completed, so the
# completion always matches the dbutil that is run.

# The names listed under one heading ("Subcommands:" or "Options:") of the
# help of a command path: _dbutil_help HEADING DBUTIL [COMMAND...]
_dbutil_help() {
  local heading=$1
  shift
  "$@" --help 2>/dev/null | awk -v heading="$heading:" '
    /^[^ ]/ { inside = ($0 == heading); next }
    inside && /^  [^ ]/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) print names[i]
    }'
}

# Options of a command path that take a value (a type word follows them).
_dbutil_valued() {
  "$@" --help 2>/dev/null | awk '
    /^[^ ]/ { inside = ($0 == "Options:"); next }
    inside && /^  -/ && $2 ~ /^[A-Z]/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) print names[i]
    }'
}

# The choices that the help lists for an option, as in "TEXT:{table,csv,json}".
_dbutil_choices() {
  local option=$1
  shift
  "$@" --help 2>/dev/null | awk -v option="$option" '
    match($2, /\{[^}]*\}/) {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) {
        if (names[i] == option) { gsub(/,/, " ", $2); print substr($2, RSTART + 1, RLENGTH - 2) }
      }
    }'
}

_dbutil() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]}
  local -a path=()
  local subcommands valued word i
  subcommands=$(_dbutil_help Subcommands "$tool")
  valued=$(_dbutil_valued "$tool")
  # The command path so far; the values of options are stepped over.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      if grep -qxF -- "$word" <<<"$valued"; then ((i++)); fi
    elif grep -qxF -- "$word" <<<"$subcommands"; then
      path+=("$word")
      subcommands=$(_dbutil_help Subcommands "$tool" "${path[@]}")
      valued=$(printf '%s\n%s' "$valued" "$(_dbutil_valued "$tool" "${path[@]}")")
    fi
  done
  COMPREPLY=()
  if [[ $COMP_CWORD -gt 1 ]] && [[ $prev == -* ]] && grep -qxF -- "$prev" <<<"$valued"; then
    case $prev in
      --data-dir | --default-dir) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
      --trace) mapfile -t COMPREPLY < <(compgen -W "stderr off" -- "$cur"; compgen -f -- "$cur") ;;
      *)
        local choices
        choices=$(_dbutil_choices "$prev" "$tool" "${path[@]}")
        [[ -z $choices ]] && choices=$(_dbutil_choices "$prev" "$tool")
        if [[ -n $choices ]]; then
          mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
        fi
        ;;
    esac
    return 0
  fi
  if [[ $cur == -* ]]; then
    # The command's own options, then the global ones, each name once.
    local options
    options=$({ _dbutil_help Options "$tool" "${path[@]}"
      [[ ${#path[@]} -gt 0 ]] && _dbutil_help Options "$tool"; } | awk '!seen[$0]++')
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -n $subcommands ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

complete -F _dbutil dbutil
