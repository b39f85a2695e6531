# shellcheck shell=bash
# Helpers shared by the package tests. Each test is a bash script run by ctest
# with `set -euo pipefail`; a failure prints one line saying what was wrong.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Every program a test needs, named at once when some are missing.
need() {
    local missing=()
    for program in "$@"; do
        command -v "$program" > /dev/null || missing+=("$program")
    done
    [ ${#missing[@]} -eq 0 ] || fail "missing programs: ${missing[*]} (scripts/install-deps.sh installs them)"
}

# The one .deb that the package build left in its directory.
the_deb() {
    local dir=$1
    local debs=("$dir"/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "expected exactly one .deb in $dir, found: ${debs[*]}"
    fi
    echo "${debs[0]}"
}

# make_scratch PARENT: a fresh directory under the test's own build folder,
# in $scratch; removed when the test passes, kept for a look when it fails.
make_scratch() {
    mkdir -p "$1"
    scratch=$(realpath "$(mktemp -d "$1/scratch.XXXXXX")")
    trap 'if [ $? -eq 0 ]; then rm -rf "$scratch"; else echo "kept $scratch" >&2; fi' EXIT
}

multiarch() {
    dpkg-architecture -qDEB_HOST_MULTIARCH 2> /dev/null
}
