#!/usr/bin/env bash
# The built man page renders without a warning from man or groff, and has the
# sections a reader looks for.
#   man_page.sh MAN_PAGE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need man
page=$1
[ -f "$page" ] || fail "no man page at $page (is scdoc installed?)"

warnings=$(MANPAGER=cat MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null) || true
[ -z "$warnings" ] || fail "man --warnings: $warnings"
rendered=$(MANPAGER=cat MANWIDTH=80 man -E UTF-8 -l "$page" 2> /dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS SUBCOMMANDS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<< "$rendered" || fail "the page has no $section section"
done
echo "the man page renders without warnings"
