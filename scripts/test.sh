#!/usr/bin/env bash
# Sets up (installs missing packages, configures, builds) and runs every test:
# the C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own, then ctest (unit, loopback, fuzz and GUI
# tests) and pytest with Debian's Python on the normal build.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, are the numbers of
# build jobs and of tests run at once (else one per core).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMRA_BUILD_DIR:-$here/build}"
sanitized="$build-asan"
build_jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
test_jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# Each fuzz target runs 10 s here (its own run time when fuzzing on purpose).
"$here/scripts/setup.sh" "$build" -DLUMRA_FUZZ_SECONDS=10 || exit 1

# Sanitized build: no fuzz targets or benchmarks. Leak detection is off, since
# the embedded interpreter keeps its allocations until exit; every other report
# ends its test with a failure. The test binaries also run while building (test
# discovery), so the options hold for the build too. Its output is shown, each
# line marked "[asan]", only when something fails.
# No vptr check: it clears the vtable pointer when ~value_holder<PyClient> ends, and
# Boost.Python then reads it, so every sanitized run that drops a Client would crash.
san_flags="-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=all"
san_link="-fsanitize=address,undefined"
san_env=(env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
san_log="$sanitized/sanitizers.log"
mkdir -p "$sanitized"
{
  "${san_env[@]}" cmake -S "$here" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPython3_EXECUTABLE=/usr/bin/python3 -DLUMRA_FUZZ=OFF -DLUMRA_BENCH=OFF \
    "-DCMAKE_C_FLAGS=$san_flags" "-DCMAKE_CXX_FLAGS=$san_flags" "-DCMAKE_EXE_LINKER_FLAGS=$san_link" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$san_link" "-DCMAKE_MODULE_LINKER_FLAGS=$san_link" &&
    "${san_env[@]}" cmake --build "$sanitized" -j"$build_jobs" &&
    (cd "$sanitized" && "${san_env[@]}" ctest --output-on-failure -j"$test_jobs" --timeout 1200)
} >"$san_log" 2>&1
san_rc=$?
# ctest's own summary line of this run is left out, so that the one of the
# normal run below stays the only one.
san_summary="$(grep -E '% tests passed' "$san_log" | tail -n 1)"
san_total="$(sed -nE 's/.* out of ([0-9]+).*/\1/p' <<<"$san_summary")"
san_failed="$(sed -nE 's/.* ([0-9]+) tests? failed.*/\1/p' <<<"$san_summary")"
if [[ $san_rc -eq 0 ]]; then
  echo "sanitizers (ASan, UBSan): ${san_total:-0} C++ tests, no report"
else
  grep -v '% tests passed' "$san_log" | sed 's/^/[asan] /'
  if [[ -n $san_total ]]; then
    echo "sanitizers (ASan, UBSan): ${san_failed:-0} of $san_total C++ tests FAILED, log in $san_log"
  else
    echo "sanitizers (ASan, UBSan): the build FAILED, log in $san_log"
  fi
fi

cd "$build" || exit 1
ctest --output-on-failure -j"$test_jobs" --timeout 1200
ctest_rc=$?

cd "$here" || exit 1
LUMRA_BUILD_DIR="$build" /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfE "$here/tests"
pytest_rc=$?
# pytest answers 5 when it collected nothing
[[ $pytest_rc -eq 5 ]] && pytest_rc=0

[[ $san_rc -eq 0 && $ctest_rc -eq 0 && $pytest_rc -eq 0 ]]
