#!/usr/bin/env bash
# The main job: sets up and builds, starts the development database server on
# loopback, and opens lumra_gui on it. The database is a file that stays between
# runs (LUMRA_DB, default build/lumra.db); it gets the sample data when it is
# created. Another build folder: LUMRA_BUILD_DIR, any folder. Build jobs:
# CMAKE_BUILD_PARALLEL_LEVEL (else one per core).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMRA_BUILD_DIR:-$here/build}"
db="${LUMRA_DB:-$build/lumra.db}"

"$here/scripts/setup.sh" "$build"
build="$(cd "$build" && pwd -P)"
# The session reads lumra_wrapper from there.
export LUMRA_BUILD_DIR="$build"

# The program takes the parent of its folder when that is named "build" as its
# application root, where it imports the session package. A build folder that
# is not this tree's build runs the program from <build>/app/build: a hard link
# of the program beside links to the fonts and to the layout file of <build>,
# under <build>/app, which links to this tree's clients.
program="$build/lumra_gui"
if [[ "$(basename "$build")" != build || ! "$(dirname "$build")" -ef "$here" ]]; then
  app="$build/app"
  mkdir -p "$app/build"
  ln -sfn "$here/clients" "$app/clients"
  ln -sfn "$build/assets" "$app/build/assets"
  ln -sfn "$build/imgui.lumra_gui.layout7.ini" "$app/build/imgui.lumra_gui.layout7.ini"
  # the build replaces the program, so the link is made anew every time
  ln -f "$build/lumra_gui" "$app/build/lumra_gui" 2>/dev/null ||
    cp -f "$build/lumra_gui" "$app/build/lumra_gui"
  program="$app/build/lumra_gui"
fi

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
"$program" --config "$work/config.yaml" --remote local
