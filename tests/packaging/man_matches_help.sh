#!/usr/bin/env bash
# The man page, the README and the tool's --help say the same about every
# command: the same long options and the same subcommands, and the same names
# for the simulator's gestures and faults. Each is read now, from the man
# page's source, the README and the built tool (its --help and each
# subcommand's), so a new option fails this test until both documents have it.
#   man_matches_help.sh TOOL MAN_SOURCE README
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tool=$1 source=$2 readme=$3
[ -x "$tool" ] || fail "no tool at $tool"
[ -f "$source" ] || fail "no man page source at $source"
[ -f "$readme" ] || fail "no README at $readme"

words() { tr '\n' ' ' <<< "$1"; }
long_options() { grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u; }
# differ WHAT A B: A and B, lists of words one a line, are the same set.
differ() {
    local only_a only_b
    only_a=$(comm -23 <(echo "$2") <(echo "$3"))
    only_b=$(comm -13 <(echo "$2") <(echo "$3"))
    [ -z "$only_a$only_b" ] || fail "$1: only in the first: $(words "$only_a"); only in the second: $(words "$only_b")"
}

help=$("$tool" --help)
# CLI11 lists the subcommands after a line "Subcommands:", one per line,
# indented, each a name and its summary; the list ends at a blank line.
subcommands=$(awk '/^Subcommands:$/ { list = 1; next }
                   list && /^$/ { exit }
                   list && /^  [a-z]/ { print $1 }' <<< "$help" | sort -u)
[ -n "$subcommands" ] || fail "no subcommands found in --help"

# CLI11's option lists, each up to a blank line: "Options:", and for a
# subcommand also the tool's own options that go with it ("Options of
# elo-touch that go with ...:"). Each line starts with the option's names,
# "-h,--help" or "--json,--no-json{false}"; a long help text goes on a line
# of its own, indented further.
help_options() {
    awk '/^Options.*:$/ { list = 1; next }
         list && /^$/ { list = 0 }
         list && /^  -/ { print $1 }' <<< "$1" | long_options
}
declare -A help_of
help_of[main]=$(help_options "$help")
all_help=${help_of[main]}
for subcommand in $subcommands; do
    help_of[$subcommand]=$(help_options "$("$tool" "$subcommand" --help)")
    [ -n "${help_of[$subcommand]}" ] || fail "no options found in '$subcommand --help'"
    all_help+=$'\n'${help_of[$subcommand]}
done
all_help=$(sort -u <<< "$all_help")
[ -n "${help_of[main]}" ] || fail "no long options found in --help"

# --- The man page -----------------------------------------------------------

# scdoc: an option's entry is a line of its own holding only its bold names
# and their arguments, "*--json*, *--no-json*" or "*--device* _PATH_",
# indented below a subcommand's entry; options named in prose do not count.
entry='\*-[-a-z0-9]*\*( _[A-Z]+_)?'
in_man=$(grep -E "^[[:space:]]*$entry(, $entry)*\$" "$source" | long_options)
differ "the options of --help (first) and the man page's entries (second)" "$all_help" "$in_man"

# scdoc: each subcommand has its own entry, a line "*elo-touch NAME* ...",
# which names in bold every option that goes with the subcommand.
man_subcommands=$(sed -nE 's/^\*elo-touch ([a-z]+)\*.*/\1/p' "$source" | sort -u)
[ "$man_subcommands" = "$subcommands" ] ||
    fail "subcommands: --help has $(words "$subcommands"), the man page $(words "$man_subcommands")"
for subcommand in $subcommands; do
    named=$(awk -v head="*elo-touch $subcommand*" '
                index($0, head) == 1 { inside = 1; next }
                inside && (/^\*elo-touch / || /^# /) { exit }
                inside' "$source" | grep -oE -- '\*--[a-z][a-z0-9-]*\*' | long_options)
    differ "the options of '$subcommand --help' but --help (first) and its man page entry (second)" \
        "$(grep -vx -- --help <<< "${help_of[$subcommand]}")" "$named"
done

# --- The README -------------------------------------------------------------

# readme_table HEADER: the options in the first column of the README's table
# whose header row is HEADER, "| option | meaning |".
readme_rows() {
    awk -v head="$1" '$0 == head { inside = 1; next }
                      inside && !/^\|/ { exit }
                      inside && !/^\|---/' "$readme"
}
readme_options() { readme_rows "$1" | awk -F'|' '{ print $2 }' | long_options; }
main_header='| option | meaning |'
[ -n "$(readme_rows "$main_header")" ] || fail "the README has no table '$main_header'"
differ "the options of --help (first) and the README's option table (second)" \
    "${help_of[main]}" "$(readme_options "$main_header")"
readme_subcommands=$(readme_rows "$main_header" | awk -F'|' '$2 !~ /--/ { print $2 }' |
                     grep -oE '`[a-z]+`' | tr -d '`' | sort -u)
[ "$readme_subcommands" = "$subcommands" ] ||
    fail "subcommands: --help has $(words "$subcommands"), the README's option table $(words "$readme_subcommands")"
for subcommand in $subcommands; do
    header="| $subcommand option | meaning |"
    [ -n "$(readme_rows "$header")" ] || fail "the README has no table '$header'"
    differ "the options of '$subcommand --help' (first) and the README's table '$header' (second)" \
        "${help_of[$subcommand]}" "$(readme_options "$header")"
done

# --- The simulator's names --------------------------------------------------

# The names --help gives an option, "With --simulate: tap, stroke (default tap)".
names_in_help() {
    grep -E "^  $1 " <<< "$help" | sed -E 's/.*: ([^:]*) \(default [^)]*\)$/\1/' | tr -d ',' | tr ' ' '\n' |
        sed '/^$/d' | sort -u
}
for option in --gesture --fault; do
    names=$(names_in_help "$option")
    [ "$(wc -l <<< "$names")" -ge 2 ] || fail "no names found for $option in --help"
    readme_row=$(readme_rows "$main_header" | grep -F -- "\`$option ")
    man_entry=$(awk -v head="*$option* " 'index($0, head) == 1 { inside = 1; print; next }
                                         inside && /^\*/ { exit }
                                         inside' "$source")
    for name in $names; do
        grep -qF -- "\`$name\`" <<< "$readme_row" || fail "the README's row of $option does not name $name"
        grep -qF -- "*$name*" <<< "$man_entry" || fail "the man page's entry of $option does not name $name"
    done
done

echo "the man page, the README and --help agree on $(wc -w <<< "$all_help") options" \
     "and $(wc -w <<< "$subcommands") subcommands"
