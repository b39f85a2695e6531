#!/usr/bin/env bash
# Both changelogs speak of the version being built: Debian's (its latest
# entry, which the package ships) and CHANGELOG.md (a section for it).
#   changelogs.sh DEBIAN_CHANGELOG CHANGELOG_MD VERSION
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need dpkg-parsechangelog
debian=$1 markdown=$2 version=$3
latest=$(dpkg-parsechangelog -l "$debian" -S Version)
[ "$latest" = "$version" ] || fail "$debian: latest entry is $latest, the project is $version"
grep -qE "^## \[$version\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$" "$markdown" ||
    fail "$markdown has no section '## [$version] - YYYY-MM-DD'"
echo "both changelogs have $version"
