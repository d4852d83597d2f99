#!/usr/bin/env bash
# scripts/run as a user starts it from the top of the clone: it runs the program in the user's
# data folder, writes nothing into the clone, and installs nothing the tests alone need (npm
# fails here, and so would any package installation).
#   tests/run-script.sh BUILD_DIR BUILD_TYPE
# The clone's build is the one scripts/run builds, so after the suite's own build that is a no-op.
# Skips (77) outside a git clone.
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
build=$1
build_type=${2:-RelWithDebInfo}

tree_state() { git -C "$tree" status --porcelain --ignored; }
before=$(tree_state 2>/dev/null) || { echo "skipped: not a git clone"; exit 77; }
work=$(mktemp -d)
program=""
cleanup() {
    [ -n "$program" ] && kill -KILL "$program" 2>/dev/null
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# Every tool that would fetch or install something leaves a mark and fails.
mkdir -p "$work/bin"
for tool in npm node apt-get sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/installs"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

failed=0
fail() {
    echo "FAIL $case_name: $*"
    failed=$((failed + 1))
}

# Waits up to 120 s for the log in $1 to hold $2; gives up at once when the program has ended.
wait_log() {
    local folder=$1 text=$2
    for _ in $(seq 600); do
        grep -qsF -- "$text" "$folder"/debug-*.log && return 0
        kill -0 "$program" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# name | XDG_DATA_HOME (- for unset) | options after -simulate domyos-treadmill -no-gui | the
# folder the log must be in | a line the log must reach before the program is stopped
cases=(
    "no XDG_DATA_HOME|-||home/.local/share/kestrun|writing speed 8"
    "relative XDG_DATA_HOME, ignored|data||home/.local/share/kestrun|data folder"
    "XDG_DATA_HOME|$work/xdg||xdg/kestrun|data folder"
    "-data-dir passed on|$work/xdg|-data-dir $work/mine|mine|data folder"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r case_name xdg options expected reach <<<"$entry"
    rm -rf --one-file-system "${work:?}/home" "$work/xdg" "$work/mine" "$work/installs"
    mkdir -p "$work/home"
    folder=$work/$expected
    (
        cd "$tree"
        export HOME=$work/home PATH=$work/bin:$PATH KESTRUN_BUILD_DIR=$build KESTRUN_BUILD_TYPE=$build_type
        unset XDG_DATA_HOME XDG_STATE_HOME XDG_CONFIG_HOME XDG_CACHE_HOME KESTRUN_FITSDK
        [ "$xdg" = - ] || export XDG_DATA_HOME=$xdg
        # shellcheck disable=SC2086
        exec scripts/run -simulate domyos-treadmill -no-gui $options
    ) >"$work/out" 2>&1 &
    program=$!
    if ! wait_log "$folder" "$reach"; then
        fail "no log in $folder reached \"$reach\" within 120 s; scripts/run said:"
        tail -15 "$work/out"
    fi
    kill -INT "$program" 2>/dev/null || true
    for _ in $(seq 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$program" 2>/dev/null; then
        fail "the program did not end within 60 s of SIGINT"
        kill -KILL "$program"
    fi
    wait "$program" 2>/dev/null || true
    program=""

    grep -qsxF "Debug:   data folder $folder" "$folder"/debug-*.log ||
        fail "the log does not name $folder as its data folder"
    [ ! -s "$work/installs" ] || fail "scripts/run tried to fetch or install: $(paste -sd';' "$work/installs")"
    # Besides the data folder only the settings may appear in the home folder.
    stray=$(cd "$work" && find home xdg mine -mindepth 1 2>/dev/null |
        grep -vxE "$expected(/.*)?|home/\.config(/.*)?|home/\.local|home/\.local/share" || true)
    [ -z "$stray" ] || fail "files outside $expected: $stray"
    after=$(tree_state)
    [ "$after" = "$before" ] || fail "the clone changed: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | paste -sd' ')"
done
echo "${#cases[@]} cases, $failed failures"
[ "$failed" -eq 0 ]
