#!/usr/bin/env bash
# The main job: sets up and builds, starts the development database server on
# loopback, and opens lumra_gui on it. The database is a file that stays between
# runs (LUMRA_DB, default build/lumra.db); it gets the sample data when it is
# created. Another build folder: LUMRA_BUILD_DIR.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The program takes the parent of "build" as its application root.
build="${LUMRA_BUILD_DIR:-$here/build}"
db="${LUMRA_DB:-$build/lumra.db}"

"$here/scripts/setup.sh" "$build"

# Only a new file is seeded: a store the user emptied stays empty.
seed=()
[[ -e "$db" ]] || seed=(--seed "$here/server/seed/sample.json")

work="$(mktemp -d)"
"$build/lumra_devserver" --db "$db" "${seed[@]}" --port 0 >"$work/port" &
server=$!
# The server is waited for, so that the database is closed when the script ends.
trap 'kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
# The port is printed once the database is open (and seeded).
while [[ ! -s "$work/port" ]] && kill -0 "$server" 2>/dev/null; do
  sleep 0.05
done
port="$(head -n1 "$work/port")"
[[ -n "$port" ]] || { echo "lumra_devserver did not start on $db" >&2; exit 1; }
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
