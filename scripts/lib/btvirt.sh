# Sourced by scripts/test-bluez: builds the guest's controller emulator, btvirt, from the BlueZ
# source Debian builds its bluez 5.66 package from, with Debian's patches and one of ours
# (scripts/bluez-vm/btvirt.patch). Debian's emulator gives a new link the lowest handle free at
# each end on its own, but tells the peripheral the central's handle. A peripheral that already
# holds links then hears of the new one under a handle it gave to another, and the two links'
# packets mix: several centrals on one PaceRelay cannot be emulated. The patched one takes a
# handle free at both ends.
# The built program is cached under $cache (see test-bluez) and copied next to a run's results;
# the guest's own btvirt stays in its rootfs and is used when there is no such copy.

btvirt_version=5.66
btvirt_debian=5.66-1+deb12u2
btvirt_orig_sha256=a231fb9d151780edf6d2536c81914e2dbd3daa36b68f486badaf98a7f34021e4
btvirt_debian_sha256=75dbf1e325782512ecee5e1609662b05a8a49c9998efbd03e349220482102f1c

# The emulator and the library pieces it links, without BlueZ's build system, which wants GLib,
# D-Bus and more for the daemon; btvirt needs none of them.
btvirt_sources="emulator/main.c emulator/serial.c emulator/server.c emulator/vhci.c
    emulator/btdev.c emulator/bthost.c emulator/smp.c emulator/phy.c emulator/amp.c emulator/le.c
    lib/bluetooth.c lib/hci.c src/shared/queue.c src/shared/util.c src/shared/crypto.c
    src/shared/ecc.c src/shared/ringbuf.c src/shared/hci.c src/shared/hci-crypto.c
    src/shared/io-mainloop.c src/shared/timeout-mainloop.c src/shared/mainloop.c
    src/shared/mainloop-notify.c src/shared/log.c"

# Prints the path of the built btvirt; builds it first when the cache has none for this recipe.
ensure_btvirt() {
    local patch=$1 mirror=$2 recipe dir work f sum
    recipe=$( (declare -f ensure_btvirt; echo "$btvirt_debian $btvirt_sources"; cat "$patch") | sha256sum | cut -c1-16)
    dir=$cache/btvirt-$recipe
    if [ -x "$dir/btvirt" ]; then
        echo "$dir/btvirt"
        return 0
    fi
    scripts/install-deps wget xz-utils patch >&2
    work=$(mktemp -d)
    (
        set -e
        cd "$work"
        for f in "bluez_$btvirt_version.orig.tar.xz:$btvirt_orig_sha256" \
            "bluez_$btvirt_debian.debian.tar.xz:$btvirt_debian_sha256"; do
            wget -q "$mirror/pool/main/b/bluez/${f%%:*}"
            sum=$(sha256sum "${f%%:*}" | cut -d' ' -f1)
            [ "$sum" = "${f##*:}" ] || { echo "${f%%:*}: sha256 $sum, expected ${f##*:}"; exit 1; }
        done
        tar xJf "bluez_$btvirt_version.orig.tar.xz"
        cd "bluez-$btvirt_version"
        tar xJf "../bluez_$btvirt_debian.debian.tar.xz"
        for f in $(grep -v '^#' debian/patches/series); do
            patch -p1 -s <"debian/patches/$f"
        done
        patch -p1 -s <"$patch"
        # The library's headers are included as <bluetooth/...>, as installed.
        mkdir -p include/bluetooth
        cp lib/*.h include/bluetooth/
        printf '#define VERSION "%s"\n' "$btvirt_version" >config.h
        # shellcheck disable=SC2086
        gcc -O2 -w -DHAVE_CONFIG_H -I. -Iinclude -o btvirt $btvirt_sources
        mkdir -p "$dir.tmp"
        cp btvirt "$dir.tmp/"
    ) >"$work.log" 2>&1 || {
        echo "building btvirt failed:" >&2
        tail -20 "$work.log" >&2
        rm -rf --one-file-system "$work" "$work.log" "$dir.tmp"
        return 1
    }
    rm -rf --one-file-system "$work" "$work.log" "$dir"
    mv "$dir.tmp" "$dir"
    echo "$dir/btvirt"
}
