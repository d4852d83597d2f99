# Sourced by the scripts that build a Debian root file system with debootstrap: which Debian
# mirror to take. No mirror is written into the scripts; the host's own apt sources name one.

# Prints the Debian mirror for the release $1 (bookworm): $KESTRUN_DEBIAN_MIRROR when set, else
# the first enabled "deb" entry of the host's apt sources (sources.list, then the *.list and
# *.sources files of sources.list.d in apt's order; KESTRUN_APT_SOURCES names another folder than
# /etc/apt) for exactly that suite with the component main, from one of Debian's archives: signed
# with Debian's archive keyring, or at a path ending in /debian, as Debian's mirrors are laid
# out. The release's -updates and -security suites and other repositories do not count.
# Fails, saying why, when there is none.
debian_mirror() {
    local suite=$1
    if [ -n "${KESTRUN_DEBIAN_MIRROR:-}" ]; then
        echo "${KESTRUN_DEBIAN_MIRROR%/}"
        return 0
    fi
    local etc=${KESTRUN_APT_SOURCES:-/etc/apt} found="" f
    local files=("$etc/sources.list")
    for f in "$etc"/sources.list.d/*; do
        files+=("$f")
    done
    for f in "${files[@]}"; do
        [ -f "$f" ] && [ -r "$f" ] || continue
        case "$f" in
        */sources.list | *.list) found=$(_mirror_one_line "$suite" <"$f") ;;
        *.sources) found=$(_mirror_deb822 "$suite" <"$f") ;;
        esac
        [ -z "$found" ] || break
    done
    if [ -z "$found" ]; then
        echo "no Debian mirror for $suite: the apt sources in $etc have no enabled \"deb\" entry of" \
            "one of Debian's archives for the suite $suite with the component main; set" \
            "KESTRUN_DEBIAN_MIRROR to the address of one" >&2
        return 1
    fi
    found=${found%%$'\n'*}
    echo "${found%/}"
}

# Whether URI, signed with the keyring SIGNED_BY (may be empty), is one of Debian's archives that
# debootstrap can fetch from.
_mirror_is_debian() {
    local uri=$1 signed_by=$2
    case "$uri" in http://* | https://* | file:/*) ;; *) return 1 ;; esac
    case "$signed_by" in debian-archive-keyring.[gp]pg | */debian-archive-keyring.[gp]pg) return 0 ;; esac
    case "${uri%/}" in */debian) return 0 ;; esac
    return 1
}

# Whether the blank-separated words of $2 hold the word $1.
_mirror_has() {
    local word
    local -
    set -f
    for word in $2; do
        [ "$word" = "$1" ] && return 0
    done
    return 1
}

# The one-line format: "deb [options] URI suite component...", a "#" and what follows a comment.
_mirror_one_line() {
    local suite=$1 line options uri option signed_by
    local -
    set -f
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line%%#*}
        # shellcheck disable=SC2086
        set -- $line
        [ "${1:-}" = deb ] || continue
        shift
        options=""
        if [ "${1:0:1}" = "[" ]; then
            # Between the brackets, which blanks may or may not set apart.
            while [ $# -gt 0 ]; do
                options="$options $1"
                shift
                case "$options" in *]) break ;; esac
            done
        fi
        [ $# -ge 3 ] && [ "$2" = "$suite" ] || continue
        uri=$1
        shift 2
        _mirror_has main "$*" || continue
        signed_by=""
        for option in ${options//[][]/ }; do
            case "$option" in signed-by=*) signed_by=${option#signed-by=} ;; esac
        done
        if _mirror_is_debian "$uri" "$signed_by"; then
            echo "$uri"
        fi
    done
    return 0
}

# One stanza of the deb822 format, its fields in the variables of _mirror_deb822.
_mirror_stanza() {
    local uri
    local -
    set -f
    case "${enabled,,}" in no | false | 0) return 0 ;; esac
    _mirror_has deb "$types" && _mirror_has "$suite" "$suites" && _mirror_has main "$components" || return 0
    for uri in $uris; do
        if _mirror_is_debian "$uri" "$signed_by"; then
            echo "$uri"
        fi
    done
    return 0
}

# The deb822 format: stanzas of "Field: value" lines apart by empty lines, a value going on in
# the lines that start with a blank, the field names in any case, "#" lines comments.
_mirror_deb822() {
    local suite=$1 line field="" value types="" uris="" suites="" components="" enabled="" signed_by=""
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in "#"*) continue ;; esac
        if [ -z "${line//[[:space:]]/}" ]; then
            _mirror_stanza
            field="" types="" uris="" suites="" components="" enabled="" signed_by=""
            continue
        fi
        case "$line" in
        [[:space:]]*)
            case "$field" in
            types) types="$types $line" ;;
            uris) uris="$uris $line" ;;
            suites) suites="$suites $line" ;;
            components) components="$components $line" ;;
            esac
            continue
            ;;
        esac
        field=${line%%:*}
        field=${field,,}
        value=${line#*:}
        case "$field" in
        types) types=$value ;;
        uris) uris=$value ;;
        suites) suites=$value ;;
        components) components=$value ;;
        enabled) enabled=${value//[[:space:]]/} ;;
        # A keyring's path; a key written into the field starts with a line of its own.
        signed-by) signed_by=${value//[[:space:]]/} ;;
        esac
    done
    _mirror_stanza
}
