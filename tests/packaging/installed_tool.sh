#!/usr/bin/env bash
# Unpacked into a scratch root (dpkg -x), the installed tool tells its version
# and runs the simulator through the installed module, which it finds from its
# own location without --module: the root is a fresh directory each time, so
# no built-in path could lead there.
#   installed_tool.sh DEB_DIR SCRATCH_PARENT VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg-architecture
deb=$(the_deb "$1")
make_scratch "$2"
root=$scratch
version=$3
dpkg-deb --extract "$deb" "$root"
tool=$root/usr/bin/elo-touch
module=$root/usr/lib/$(multiarch)/elo-touch/elo_touch.so
[ -x "$tool" ] || fail "no tool at $tool in the unpacked package"
[ -f "$module" ] || fail "no module at $module in the unpacked package"

shown=$("$tool" --version)
[ "$shown" = "elo-touch $version" ] || fail "--version printed '$shown', want 'elo-touch $version'"

# An empty config file keeps a config on this machine out of the run.
: > "$root/empty.conf"
status=0
# LD_DEBUG=files makes the dynamic loader name each object it opens.
LD_DEBUG=files "$tool" --simulate --raw --count 2 --config "$root/empty.conf" \
    > "$root/stdout" 2> "$root/stderr" || status=$?
[ "$status" -eq 0 ] || { cat "$root/stderr" >&2; fail "--simulate exited $status"; }
events=$(grep -cE '^t= +[0-9.]+ ms +x= *[0-9]+ +y= *[0-9]+ +(touching|released)$' "$root/stdout" || true)
[ "$events" -eq 2 ] || { cat "$root/stdout" >&2; fail "--simulate --count 2 printed $events event lines"; }
grep -qE "file=$module \[0\]; +dynamically loaded by" "$root/stderr" ||
    fail "the tool did not load the installed module $module"
echo "the installed tool ran the simulator through $module"
