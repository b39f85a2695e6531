#!/usr/bin/env bash
# lintian finds no error in the package. Its warnings and notes are shown, so
# that a new one is seen, but do not fail the test.
#   lintian.sh DEB_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need lintian
deb=$(the_deb "$1")

status=0
report=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
[ -z "$report" ] || echo "$report"
errors=$(grep -c '^E: ' <<< "$report" || true)
if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then
    fail "lintian: exit $status, $errors errors"
fi
echo "lintian: no errors"
