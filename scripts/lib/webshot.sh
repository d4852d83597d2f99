#!/usr/bin/env bash
# The status page on a phone (360 x 740 CSS pixels, at twice the density), in headless Chromium,
# against kestrun -simulate domyos-treadmill while its training application rides.
#
#   scripts/lib/webshot.sh FILE.png
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$(realpath -m "$1")"
scripts/install-deps --tests >/dev/null
node_folder="${KESTRUN_FITSDK:-$HOME/.cache/kestrun/fitsdk}"
run="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -INT "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$run"' EXIT
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
(cd "$run" && exec "$OLDPWD/build/kestrun" -simulate domyos-treadmill -no-gui -no-log -web "$port") &
pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
node tests/webpage.mjs "$node_folder" "http://127.0.0.1:$port/" "$run" --shot "$out" >/dev/null
echo "wrote $out"
