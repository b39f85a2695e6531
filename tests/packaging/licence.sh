#!/usr/bin/env bash
# The LICENSE at the root and the package's copyright file say the same: MIT,
# the same holder and year, and word for word the same licence text.
#   licence.sh LICENSE COPYRIGHT
set -euo pipefail
. "$(dirname "$0")/lib.sh"
licence=$1
copyright=$2

grep -qx 'License: MIT' "$copyright" || fail "$copyright does not name the MIT licence"
holder=$(sed -n 's/^Copyright: //p' "$copyright" | head -n 1)
[ -n "$holder" ] || fail "$copyright names no holder"
grep -qxF "Copyright (c) $holder" "$licence" || fail "$licence does not name the holder '$holder'"

# The text of the stand-alone "License: MIT" paragraph, and that of LICENSE
# after its copyright line, each as one run of words.
words() { tr -s ' \n' '\n\n' | sed '/^$/d' | tr '\n' ' '; }
from_copyright=$(awk '/^License: MIT$/ { text = ""; inside = 1; next }
                      inside && /^ / { line = substr($0, 2); if (line != ".") text = text line "\n"; next }
                      inside { inside = 0 }
                      END { printf "%s", text }' "$copyright" | words)
from_licence=$(sed '1,/^Copyright (c) /d' "$licence" | words)
[ -n "$from_copyright" ] || fail "no licence text in $copyright"
[ "$from_copyright" = "$from_licence" ] || fail "the licence texts of $licence and $copyright differ"
echo "LICENSE and the copyright file agree: MIT, $holder"
