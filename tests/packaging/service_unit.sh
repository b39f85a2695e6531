#!/usr/bin/env bash
# The service as `cmake --install` writes it for a prefix: the unit starts the
# tool installed under that prefix, systemd reads it without a complaint and
# rates its exposure at 2.0 or below, it may use no device but its tty and
# /dev/uinput, and the groups it runs with are the ones the package's udev
# rules give those two nodes and its sysusers.d file creates.
#   service_unit.sh BUILD_DIR SCRATCH_PARENT
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need cmake systemd-analyze
make_scratch "$2"
prefix=$scratch/prefix
cmake --install "$1" --prefix "$prefix" > "$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install $1 --prefix $prefix failed"; }

unit=$prefix/lib/systemd/system/elo-touch@.service
[ -f "$unit" ] || fail "no unit at $unit"
program=$(sed -n 's/^ExecStart=[-@+!:]*\([^ ]*\).*/\1/p' "$unit" | head -n 1)
[ "$program" = "$prefix/bin/elo-touch" ] ||
    fail "the unit starts '$program', not the tool installed at $prefix/bin/elo-touch"
[ -x "$program" ] || fail "the unit's program $program is not there"

# systemd's own reading of the unit: any complaint at all fails.
status=0
complaints=$(systemd-analyze verify --man=no "$unit" 2>&1) || status=$?
[ "$status" -eq 0 ] && [ -z "$complaints" ] || fail "systemd-analyze verify (exit $status): $complaints"

# The line "→ Overall exposure level for elo-touch@i.service: 0.6 SAFE 😀".
rating=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) ||
    fail "systemd-analyze security failed: $rating"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p' <<< "$rating")
[ -n "$exposure" ] || fail "no overall exposure in: $rating"
awk -v exposure="$exposure" 'BEGIN { exit !(exposure <= 2.0) }' ||
    { echo "$rating" >&2; fail "exposure $exposure, above 2.0"; }

# Devices: closed, but for the instance's tty and the uinput node.
grep -qx 'DevicePolicy=closed' "$unit" || fail "the unit does not close its device policy"
allowed=$(sed -n 's/^DeviceAllow=//p' "$unit" | sort)
[ "$allowed" = $'/dev/%I rw\n/dev/uinput rw' ] || fail "the unit allows the devices: $allowed"

# The groups: what the unit joins, what the package creates, and what its
# udev rules give, must be one and the same set.
words() { tr ' ' '\n' | sed '/^$/d' | sort; }
joined=$(sed -n 's/^SupplementaryGroups=//p' "$unit" | words)
created=$(awk '$1 == "g" { print $2 }' "$prefix/lib/sysusers.d/elo-touch.conf" | sort)
uinput_rule=$prefix/lib/udev/rules.d/60-elo-touch-uinput.rules
tty_rule=$prefix/share/doc/elo-touch/examples/99-elo-touch.rules.example
group_of() { grep -v '^#' "$1" | sed -n 's/.*GROUP="\([^"]*\)".*/\1/p'; }
given=$( (group_of "$uinput_rule"; group_of "$tty_rule") | sort)
[ -n "$joined" ] || fail "the unit joins no group"
[ "$joined" = "$created" ] || fail "the unit joins '$joined', the package creates '$created'"
[ "$joined" = "$given" ] || fail "the unit joins '$joined', the udev rules give '$given'"
# Neither node is opened to everyone by the rules.
for rule in "$uinput_rule" "$tty_rule"; do
    grep -v '^#' "$rule" | grep -q 'MODE="0660"' || fail "$rule does not set MODE=\"0660\""
done
grep -v '^#' "$uinput_rule" | grep -q 'KERNEL=="uinput"' || fail "$uinput_rule does not match uinput"

echo "the unit starts $program, verifies cleanly, exposure $exposure, groups: $(tr '\n' ' ' <<< "$joined")"
