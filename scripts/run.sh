#!/usr/bin/env bash
# The main job: sets up and builds, starts the development database server on
# loopback with the sample data, and opens lumra_gui on it.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"   # the program takes the parent of "build" as its application root

"$here/scripts/setup.sh" "$build"

work="$(mktemp -d)"
"$build/lumra_devserver" --db :memory: --seed "$here/server/seed/sample.json" --port 0 >"$work/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [[ -s "$work/port" ]] && break
  sleep 0.05
done
port="$(head -n1 "$work/port")"
echo "lumra_devserver listening on 127.0.0.1:$port"

if [[ -z "${DISPLAY:-}" ]]; then
  echo "no X display (DISPLAY is unset): lumra_gui needs one; showing a client session instead"
  "$build/lumra_democlient" 127.0.0.1 "$port"
  exit 0
fi

# The example configuration, pointed at this server.
sed -e "0,/port: 7400/s//port: $port/" \
    -e "s/gallium_driver: \"\"/gallium_driver: \"${GALLIUM_DRIVER:-}\"/" \
    "$here/clients/gui/assets/config.example.yaml" >"$work/config.yaml"
"$build/lumra_gui" --config "$work/config.yaml" --remote local
