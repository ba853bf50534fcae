#!/usr/bin/env bash
# Writes the bash completion of lurs-cli from the program's own help: its commands, each
# command's options, and which options take a file or a serial port. Run at build time, so the
# completion lists what the program built accepts.
# Usage: cli-completion.sh LURS_CLI OUTPUT
set -euo pipefail
cli=$1
out=$2

# The option lines of a help text: "  --tcp HOST[:PORT]", "  -q, --quiet", "  -o, --output FILE|DIR".
option_lines() { grep -E '^  -' || true; }
names() { option_lines | sed -E 's/^ +//' | tr ',' '\n' | awk '$1 ~ /^-/ {print $1}' | sort -u | xargs; }
# Options followed by a value whose placeholder matches the pattern.
with_value() {
  option_lines | sed -E 's/^ +//' | awk -v pattern="$1" '{
      n = split($0, parts, ", ")
      value = ""
      for (i = 1; i <= n; ++i) { split(parts[i], w, " "); if (w[2] != "") value = w[2] }
      if (value ~ pattern) for (i = 1; i <= n; ++i) { split(parts[i], w, " "); print w[1] }
    }' | sort -u | xargs
}

help=$(LC_ALL=C.UTF-8 "$cli" --help)
commands=$(printf '%s\n' "$help" | sed -n '/^Команды:/,/^$/p' | awk 'NR > 1 && NF {print $1}' | xargs)
[ -n "$commands" ] || { echo "cli-completion.sh: no commands in $cli --help" >&2; exit 1; }

all_help=$help
{
  echo "# bash completion of lurs-cli: made from its --help at build time."
  echo "_lurs_cli_commands='$commands'"
  echo "_lurs_cli_options='$(printf '%s\n' "$help" | names)'"
  for c in $commands; do
    command_help=$(LC_ALL=C.UTF-8 "$cli" "$c" --help)
    all_help+=$'\n'$command_help
    echo "_lurs_cli_options_$c='$(printf '%s\n' "$command_help" | names)'"
  done
  echo "_lurs_cli_file_options='$(printf '%s\n' "$all_help" | with_value '(FILE|DIR)')'"
  echo "_lurs_cli_port_options='$(printf '%s\n' "$all_help" | with_value '^PORT$')'"
  echo "_lurs_cli_value_options='$(printf '%s\n' "$all_help" | with_value '.')'"
  cat <<'FUNCTION'
# Where serial ports appear.
_lurs_cli_port_globs='/dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*'

_lurs_cli_has() { [[ " $1 " == *" $2 "* ]]; }

_lurs_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev= command= i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    for ((i = 1; i < COMP_CWORD; ++i)); do
        if _lurs_cli_has "$_lurs_cli_commands" "${COMP_WORDS[i]}"; then
            command=${COMP_WORDS[i]}
            break
        fi
    done
    COMPREPLY=()
    if _lurs_cli_has "$_lurs_cli_port_options" "$prev"; then
        # The serial ports present now.
        local ports=() p
        for p in $_lurs_cli_port_globs; do
            [[ -e $p ]] && ports+=("$p")
        done
        mapfile -t COMPREPLY < <(compgen -W "${ports[*]}" -- "$cur")
        return
    fi
    if _lurs_cli_has "$_lurs_cli_file_options" "$prev"; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    _lurs_cli_has "$_lurs_cli_value_options" "$prev" && return
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_lurs_cli_commands $_lurs_cli_options" -- "$cur")
        return
    fi
    local options=_lurs_cli_options_$command
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${!options}" -- "$cur")
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _lurs_cli lurs-cli
FUNCTION
} >"$out.tmp"
mv "$out.tmp" "$out"
