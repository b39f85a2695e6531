#!/usr/bin/env bash
# The man page and the tool's --help name the same long options and the same
# subcommands: every option that one lists is listed by the other. Both are
# read now, from the man page's source and from the built tool (its --help and
# each subcommand's), so a new option fails this test until the page has it.
# Options named in passing, in prose or examples, count on neither side.
#   man_matches_help.sh TOOL MAN_SOURCE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tool=$1 source=$2
[ -x "$tool" ] || fail "no tool at $tool"
[ -f "$source" ] || fail "no man page source at $source"

help=$("$tool" --help)
# CLI11 lists the subcommands after a line "Subcommands:", one per line,
# indented, each a name and its summary; the list ends at a blank line.
subcommands=$(awk '/^Subcommands:$/ { list = 1; next }
                   list && /^$/ { exit }
                   list && /^  [a-z]/ { print $1 }' <<< "$help" | sort -u)
[ -n "$subcommands" ] || fail "no subcommands found in --help"
all_help=$help
for subcommand in $subcommands; do
    all_help+=$'\n'$("$tool" "$subcommand" --help)
done

words() { tr '\n' ' ' <<< "$1"; }
long_options() { grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u; }
# CLI11's "Options:" list, up to a blank line: each line starts with the
# option's names, "-h,--help" or "--json,--no-json{false}".
in_help=$(awk '/^Options:$/ { list = 1; next }
               list && /^$/ { list = 0 }
               list { print $1 }' <<< "$all_help" | long_options)
# scdoc: an option's entry is a line of its own that starts with its bold
# name, "*--json*, *--no-json*", indented below a subcommand's entry.
in_man=$(grep -E '^[[:space:]]*\*-' "$source" | long_options)
[ -n "$in_help" ] || fail "no long options found in --help"
only_help=$(comm -23 <(echo "$in_help") <(echo "$in_man"))
only_man=$(comm -13 <(echo "$in_help") <(echo "$in_man"))
[ -z "$only_help" ] || fail "in --help, not in the man page: $(words "$only_help")"
[ -z "$only_man" ] || fail "in the man page, not in --help: $(words "$only_man")"

# scdoc: each subcommand has its own entry, a line "*elo-touch NAME* ...".
man_subcommands=$(sed -nE 's/^\*elo-touch ([a-z]+)\*.*/\1/p' "$source" | sort -u)
[ "$man_subcommands" = "$subcommands" ] ||
    fail "subcommands: --help has $(words "$subcommands"), the man page $(words "$man_subcommands")"
echo "the man page and --help agree on $(wc -w <<< "$in_help") options and $(wc -w <<< "$subcommands") subcommands"
