#!/usr/bin/env bash
# The main job: sets up and builds, starts the development database server on
# loopback with the sample data, and shows a client talking to it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMRA_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh" "$build"

portfile="$(mktemp)"
"$build/lumra_devserver" --db :memory: --seed "$here/server/seed/sample.json" --port 0 >"$portfile" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 100); do
  [[ -s "$portfile" ]] && break
  sleep 0.05
done
port="$(head -n1 "$portfile")"
echo "lumra_devserver listening on 127.0.0.1:$port"

"$build/lumra_democlient" 127.0.0.1 "$port"
