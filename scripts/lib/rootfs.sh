# Sourced by the scripts that build or remove a root file system for a guest or a chroot.
#
# A rootfs can still have /proc, /sys or /dev mounted inside it when debootstrap or a chroot was
# interrupted. devtmpfs is one file system with the host's /dev, so a recursive removal through
# it deletes the host's device nodes. remove_rootfs unmounts everything below the folder first,
# deepest first, and then removes it without crossing into any other file system.

# The mount points at or below $1, from the kernel's own table, the latest first: a mount made
# inside another always comes after it there.
mounts_below() {
    local top
    top=$(realpath -m -- "$1")
    local point
    # Field 5 of mountinfo is the mount point, with blanks and the like escaped in octal.
    while read -r _ _ _ _ point _; do
        point=$(printf '%b' "$point")
        case "$point" in
        "$top" | "$top"/*) printf '%s\n' "$point" ;;
        esac
    done </proc/self/mountinfo | tac
}

remove_rootfs() {
    local dir=$1
    [ -e "$dir" ] || return 0
    local point
    while read -r point; do
        [ -n "$point" ] || continue
        umount -- "$point" 2>/dev/null || umount --lazy -- "$point" || {
            echo "remove_rootfs: cannot unmount $point; $dir is left in place" >&2
            return 1
        }
    done < <(mounts_below "$dir")
    if [ -n "$(mounts_below "$dir")" ]; then
        echo "remove_rootfs: $dir still has file systems mounted inside; it is left in place" >&2
        return 1
    fi
    rm -rf --one-file-system -- "$dir"
}
