#!/usr/bin/env bash
# The Debian package builds with CPack into a directory of the build tree,
# under Debian's file name for it, with the control fields apt and a user read:
# the project's version, the host's architecture, and dependencies found by
# dpkg-shlibdeps from the binaries themselves.
#   build_package.sh CPACK_CONFIG OUT_DIR VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
config=$1 out=$2 version=$3
need cpack dpkg-deb dpkg-shlibdeps dpkg-architecture file

rm -rf "$out"
mkdir -p "$out"
if ! cpack -G DEB --config "$config" -B "$out" > "$out/cpack.log" 2>&1; then
    cat "$out/cpack.log" >&2
    fail "cpack could not build the package"
fi
deb=$(the_deb "$out")

arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "elo-touch_${version}_${arch}.deb" ] ||
    fail "file name $(basename "$deb"), Debian's would be elo-touch_${version}_${arch}.deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = elo-touch ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), the host is $arch"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer is not 'Name <address>': $(field Maintainer)"

# The tool is C++: shlibdeps must have found the C and C++ runtimes, with versions.
depends=$(field Depends)
for library in libc6 libstdc++6; do
    [[ ", $depends" == *", $library (>= "[0-9]* ]] || fail "Depends lacks a versioned $library: $depends"
done

# A synopsis and an extended description of more than one line.
description_lines=$(field Description | wc -l)
[ "$description_lines" -ge 3 ] || fail "Description has no extended part: $(field Description)"
echo "built $deb"
