#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is as clang-format writes it
# with the tree's .clang-format; names each file that is not, and exits 1.
#   scripts/check-format.sh        check
#   scripts/check-format.sh --fix  format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "check-format: clang-format is not installed" >&2; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
if [ "${1:-}" = "--fix" ]; then
    "$format" -i "${sources[@]}"
    exit 0
fi

unformatted=()
for source in "${sources[@]}"; do
    if ! "$format" --dry-run --Werror "$source" >/dev/null 2>&1; then
        unformatted+=("$source")
    fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
    printf 'not as clang-format writes it: %s\n' "${unformatted[@]}" >&2
    echo "format them with: scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "check-format: ${#sources[@]} sources formatted"
