#!/usr/bin/env bash
# Runs every fuzz target of a build for a set time, side by side, each on a
# copy of its seed corpus in a temporary folder (the checked-in seeds stay as
# they are), and prints the executions and the coverage each one reached.
# Fails when any target crashes, trips a sanitizer or hangs; the input that did
# it is kept in <build folder>/crashes/.
#
#   fuzz/run-all.sh BUILD_FUZZ_DIR SECONDS
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_FUZZ_DIR SECONDS" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
corpora=$(cd "$(dirname "$0")" && pwd)/corpus
# An input that runs longer than this counts as a hang.
per_input_timeout=25

targets=()
for exe in "$build"/fuzz_*; do
    if [ -f "$exe" ] && [ -x "$exe" ]; then
        targets+=("$(basename "$exe")")
    fi
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    if [ -d "$corpora/$target" ]; then
        cp -R "$corpora/$target/." "$work/$target/corpus/"
    fi
    "$build/$target" -max_total_time="$seconds" -timeout="$per_input_timeout" -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" \
        >"$work/$target/log" 2>&1 &
    echo $! >"$work/$target/pid"
done

failed=0
printf '%-22s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
for target in "${targets[@]}"; do
    status=0
    wait "$(cat "$work/$target/pid")" || status=$?
    log="$work/$target/log"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    # The last status line: "#N  DONE  cov: C ft: F corp: K/..." (or INITED,
    # NEW, pulse... when the run stopped early).
    status_line=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status_line")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status_line")
    corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$status_line")
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FAILED (exit $status)"
        failed=1
    fi
    printf '%-22s %12s %8s %8s %8s  %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" \
        "${corpus:-?}" "$result"
    if [ "$status" -ne 0 ]; then
        mkdir -p "$build/crashes"
        cp -R "$work/$target/artifacts/." "$build/crashes/" 2>/dev/null || true
        echo "---- $target: end of its log; inputs kept in $build/crashes/" >&2
        tail -n 40 "$log" >&2
    fi
done
exit $failed
