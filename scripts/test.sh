#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds) and runs every test:
# ctest (unit, loopback, fuzz and GUI tests), then pytest with Debian's Python.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMRA_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh" "$build" || exit 1

cd "$build" || exit 1
ctest --output-on-failure -j"$(nproc)" --timeout 1200
ctest_rc=$?

cd "$here" || exit 1
LUMRA_BUILD_DIR="$build" /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfE "$here/tests"
pytest_rc=$?
# pytest answers 5 when it collected nothing
[[ $pytest_rc -eq 5 ]] && pytest_rc=0

[[ $ctest_rc -eq 0 && $pytest_rc -eq 0 ]]
