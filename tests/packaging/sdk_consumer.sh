#!/usr/bin/env bash
# An outside host builds against the installed contract: with the package
# unpacked into a scratch root, pkg-config (its prefix redirected into the root)
# gives the headers' flags and the module's directory; a C program compiled
# with those flags alone loads the installed module and decodes reports.
#   sdk_consumer.sh DEB_DIR SCRATCH_PARENT VERSION C_COMPILER CONSUMER_SOURCE
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg-architecture pkg-config
deb=$(the_deb "$1")
make_scratch "$2"
root=$scratch
version=$3 cc=$4 source=$5
dpkg-deb --extract "$deb" "$root"

# Only the unpacked package's .pc files, none of this machine's.
PKG_CONFIG_LIBDIR=$root/usr/lib/$(multiarch)/pkgconfig
export PKG_CONFIG_LIBDIR
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
pc=(pkg-config --define-variable=prefix="$root/usr")

[ "$("${pc[@]}" --modversion elo-touch)" = "$version" ] || fail "elo-touch.pc is not version $version"
cflags=$("${pc[@]}" --cflags elo-touch | xargs)
[ "$cflags" = "-I$root/usr/include/elo-touch" ] || fail "Cflags: '$cflags'"
moduledir=$("${pc[@]}" --variable=moduledir elo-touch)
[ -f "$moduledir/elo_touch.so" ] || fail "moduledir $moduledir holds no elo_touch.so"

# -rdynamic: the module takes ErrorF and dovDelay from the program that loads it.
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Werror $cflags \
    -rdynamic -o "$root/consumer" "$source" -ldl || fail "the consumer does not build"
"$root/consumer" "$moduledir/elo_touch.so"
