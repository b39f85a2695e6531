#!/usr/bin/env bash
# The package holds what a user and an outside host need, where Debian keeps
# it, with the modes Debian wants, owned by root, and nothing else: the tool,
# the module under the multiarch library dir, the interface headers and their
# pkg-config file, the systemd unit with its uinput rule and groups, the man
# page and the documents. The unit starts a program that the package ships,
# and the package creates the unit's groups when it is installed.
#   package_contents.sh DEB_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg-architecture tar
deb=$(the_deb "$1")
ma=$(multiarch)

expected=(
    "-rwxr-xr-x ./usr/bin/elo-touch"
    "-rw-r--r-- ./usr/lib/$ma/elo-touch/elo_touch.so"
    "-rw-r--r-- ./usr/include/elo-touch/input_driver.h"
    "-rw-r--r-- ./usr/include/elo-touch/elo_touch.h"
    "-rw-r--r-- ./usr/lib/$ma/pkgconfig/elo-touch.pc"
    "-rw-r--r-- ./usr/lib/systemd/system/elo-touch@.service"
    "-rw-r--r-- ./usr/lib/udev/rules.d/60-elo-touch-uinput.rules"
    "-rw-r--r-- ./usr/lib/sysusers.d/elo-touch.conf"
    "-rw-r--r-- ./usr/share/man/man1/elo-touch.1.gz"
    "-rw-r--r-- ./usr/share/doc/elo-touch/copyright"
    "-rw-r--r-- ./usr/share/doc/elo-touch/changelog.gz"
    "-rw-r--r-- ./usr/share/doc/elo-touch/examples/99-elo-touch.rules.example"
)

# dpkg -c: mode owner/group size date time path
listing=$(dpkg-deb --contents "$deb")
actual=$(awk '$1 !~ /^d/ { print $1, $6 }' <<< "$listing" | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    echo "missing or with another mode:" >&2
    comm -13 <(echo "$actual") <(echo "$wanted") >&2
    echo "not expected:" >&2
    comm -23 <(echo "$actual") <(echo "$wanted") >&2
    fail "the package's files differ from the expected list"
fi

not_root=$(awk '$2 != "root/root" { print $6 }' <<< "$listing")
[ -z "$not_root" ] || fail "not owned by root/root: $not_root"

# ExecStart may carry systemd's prefixes (-, @, +, !, :) before the program.
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/elo-touch@.service)
program=$(sed -n 's/^ExecStart=[-@+!:]*\([^ ]*\).*/\1/p' <<< "$unit" | head -n 1)
[ -n "$program" ] || fail "the unit has no ExecStart"
grep -qxF -- "-rwxr-xr-x .$program" <<< "$actual" ||
    fail "the unit starts $program, which the package does not ship"
# The maintainer script creates the groups the unit joins.
postinst=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst)
groups=$(sed -n 's/^SupplementaryGroups=//p' <<< "$unit")
[ -n "$groups" ] || fail "the unit joins no group"
sysusers=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/sysusers.d/elo-touch.conf)
for group in $groups; do
    grep -qE "^g $group " <<< "$sysusers" || fail "the package's sysusers.d file does not create $group"
    grep -qw "$group" <<< "$postinst" || fail "postinst does not create $group where systemd-sysusers is missing"
done
grep -q 'systemd-sysusers elo-touch.conf' <<< "$postinst" || fail "postinst does not run systemd-sysusers"

echo "the package holds the ${#expected[@]} expected files"
