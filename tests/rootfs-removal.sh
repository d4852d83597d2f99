#!/usr/bin/env bash
# remove_rootfs never reaches through a file system still mounted inside the folder: a bind
# mount stands in for the /dev, /proc or /sys an interrupted debootstrap or chroot leaves behind.
# Needs root and mount(8); skips (77) where they are not there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../scripts/lib/rootfs.sh"

if [ "$(id -u)" -ne 0 ] || ! command -v mount >/dev/null; then
    echo "skipped: needs root and mount"; exit 77
fi
work=$(mktemp -d)
cleanup() {
    while read -r p; do [ -n "$p" ] && umount --lazy "$p" 2>/dev/null; done < <(mounts_below "$work")
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# What stands for the host: it must survive the removal.
mkdir -p "$work/host/dev" "$work/host/proc"
echo node >"$work/host/dev/sentinel"
echo proc >"$work/host/proc/sentinel"
# A rootfs with the host's folders bound inside it, one of them twice deep and with a blank in
# its name, as the kernel's table escapes it.
rootfs="$work/cache/rootfs one"
mkdir -p "$rootfs/dev" "$rootfs/proc" "$rootfs/usr/bin"
echo guest >"$rootfs/usr/bin/tool"
if ! mount --bind "$work/host/dev" "$rootfs/dev" 2>/dev/null; then
    echo "skipped: bind mounts are not allowed here"; exit 77
fi
mount --bind "$work/host/proc" "$rootfs/proc"
mkdir -p "$rootfs/dev/pts"
mount -t tmpfs tmpfs "$rootfs/dev/pts"

fail() { echo "FAIL: $*"; exit 1; }
[ "$(mounts_below "$rootfs" | wc -l)" = 3 ] || fail "expected 3 mounts below the rootfs, found: $(mounts_below "$rootfs")"
[ "$(mounts_below "$rootfs" | head -1)" = "$rootfs/dev/pts" ] || fail "the deepest mount must come first"

rc=0
remove_rootfs "$rootfs" 2>/dev/null || rc=$?
[ -f "$work/host/dev/sentinel" ] || fail "the removal went through the mounted /dev"
[ -f "$work/host/proc/sentinel" ] || fail "the removal went through the mounted /proc"
[ $rc = 0 ] || fail "remove_rootfs failed ($rc)"
[ ! -e "$rootfs" ] || fail "the rootfs is still there"
[ -z "$(mounts_below "$work/cache")" ] || fail "mounts are left: $(mounts_below "$work/cache")"
remove_rootfs "$work/cache/never made" || fail "a rootfs that does not exist is nothing to remove"
echo "1 passed, 0 failed"
