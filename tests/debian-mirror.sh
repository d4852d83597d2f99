#!/usr/bin/env bash
# debian_mirror finds the Debian mirror in apt's sources of both formats, the one-line and
# deb822, passing over what is disabled, commented out, another suite or another repository;
# KESTRUN_DEBIAN_MIRROR overrides them, and without a mirror it fails, saying what to set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/lib/mirror.sh"
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

# Each case is a folder standing for /etc/apt; "expect" holds the mirror to find, or nothing.
new_case() {
    dir=$work/$1
    mkdir -p "$dir/sources.list.d"
}

new_case one-line
cat >"$dir/sources.list" <<'EOF'
# deb http://commented.example/debian bookworm main
#deb http://commented-too.example/debian bookworm main
deb http://security.example/debian-security bookworm-security main
deb http://updates.example/debian bookworm-updates main
deb-src http://source.example/debian bookworm main
deb http://contrib-only.example/debian bookworm contrib non-free
deb http://other-release.example/debian trixie main
deb https://php.example/php/ bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.example/debian/ bookworm main contrib # the one
deb http://later.example/debian bookworm main
EOF
echo http://mirror.example/debian >"$dir/expect"

new_case one-line-keyring
# A mirror at a path of its own is still Debian's when it is signed with Debian's keyring.
cat >"$dir/sources.list.d/mirror.list" <<'EOF'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://cache.example:3142/mirrors/deb bookworm non-free-firmware main
EOF
echo https://cache.example:3142/mirrors/deb >"$dir/expect"

new_case deb822
cat >"$dir/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
# http://snapshot.example/archive/debian/20250520T000000Z
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://source.example/debian
Suites: bookworm
Components: main

Types: deb
URIs: https://node.example/node_20.x
Suites: nodistro
Components: main

types: deb deb-src
uris: ftp://ftp-only.example/debian
 http://mirror.example/debian
suites: bookworm-updates
 bookworm
components: contrib
 main
signed-by: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
echo http://mirror.example/debian >"$dir/expect"

new_case both-formats
# apt reads sources.list first, then sources.list.d in order: the first Debian entry wins.
cat >"$dir/sources.list" <<'EOF'
# Moved to sources.list.d
EOF
cat >"$dir/sources.list.d/a-docker.list" <<'EOF'
deb [arch=amd64] https://docker.example/linux/debian bookworm stable
EOF
cat >"$dir/sources.list.d/b-debian.sources" <<'EOF'
Types: deb
URIs: http://first.example/debian
Suites: bookworm
Components: main
EOF
cat >"$dir/sources.list.d/c-debian.list" <<'EOF'
deb http://second.example/debian bookworm main
EOF
cat >"$dir/sources.list.d/0-old.sources.disabled" <<'EOF'
Types: deb
URIs: http://not-read.example/debian
Suites: bookworm
Components: main
EOF
echo http://first.example/debian >"$dir/expect"

new_case none
cat >"$dir/sources.list" <<'EOF'
#deb http://commented.example/debian bookworm main
deb https://cloud.example/apt cloud-sdk-bookworm main
deb http://security.example/debian-security bookworm-security main
EOF
cat >"$dir/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://off.example/debian
Suites: bookworm
Components: main
Enabled: false
EOF
cat >"$dir/sources.list.d/debian.list.save" <<'EOF'
deb http://not-read.example/debian bookworm main
EOF
: >"$dir/expect"

new_case missing
rmdir "$dir/sources.list.d"
: >"$dir/expect"

failed=0
cases=0
for dir in "$work"/*/; do
    dir=${dir%/}
    name=${dir##*/}
    expect=$(cat "$dir/expect")
    cases=$((cases + 1))
    rc=0
    found=$(KESTRUN_APT_SOURCES=$dir debian_mirror bookworm 2>"$work/$name.err") || rc=$?
    if [ -n "$expect" ]; then
        if [ $rc != 0 ] || [ "$found" != "$expect" ]; then
            echo "FAIL $name: found \"$found\" (exit $rc), expected $expect"
            failed=$((failed + 1))
        fi
    elif [ $rc = 0 ] || [ -n "$found" ] || ! grep -q KESTRUN_DEBIAN_MIRROR "$work/$name.err"; then
        echo "FAIL $name: found \"$found\" (exit $rc), expected none and a message naming KESTRUN_DEBIAN_MIRROR"
        failed=$((failed + 1))
    fi
    # The variable wins over whatever the sources hold, and its trailing slash goes.
    cases=$((cases + 1))
    found=$(KESTRUN_APT_SOURCES=$dir KESTRUN_DEBIAN_MIRROR=http://chosen.example/debian/ debian_mirror bookworm) ||
        found="(failed)"
    if [ "$found" != http://chosen.example/debian ]; then
        echo "FAIL $name with KESTRUN_DEBIAN_MIRROR: found \"$found\""
        failed=$((failed + 1))
    fi
done
echo "$((cases - failed)) passed, $failed failed"
[ $failed = 0 ]
