#!/usr/bin/env bash
# What CI checks after the test suite (scripts/run-tests.sh, which leaves the
# dev build in build/dev):
#   1. the release preset builds the launcher and runs the unit tests (a fault
#      only the optimiser brings out);
#   2. the unit tests and the update-flow tests under AddressSanitizer + UBSan;
#   3. the run time's, the update flow's and the release receiver's threads,
#      and the hand-over between the main loop and the run time, under
#      ThreadSanitizer;
#   4. every fuzz target over each of its seeds (the regression inputs among
#      them), once, then for a few seconds of fuzzing;
#   5. one short round of the benchmarks (bench/run.sh --smoke), so they keep
#      running from a clean build; their table is printed, nothing is judged.
# Each extra build compiles only the executables its tests run. The times of
# the steps are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${PELRO_CI_FUZZ_SECONDS:-10}
timings=()
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== ci-extras: $name"
  "$@"
  timings+=("$(printf '%-34s %4ds' "$name" $((SECONDS - start)))")
}

# The build targets behind the tests a ctest selection runs, read from the
# dev build's test list: every program or argument that lies in build/dev.
targets_of() {
  ctest --test-dir build/dev "$@" --show-only=json-v1 | python3 -c '
import json, os, sys
root = os.path.realpath("build/dev")
names = set()
for test in json.load(sys.stdin)["tests"]:
    for arg in test.get("command", []):
        path = os.path.realpath(arg)
        if path.startswith(root + os.sep) and os.path.isfile(path) and os.access(path, os.X_OK):
            names.add(os.path.basename(path))
print(" ".join(sorted(names)))'
}

# build_for <preset> <target>…: configures the preset and builds only those targets.
build_for() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "$@"
}

release() {
  # shellcheck disable=SC2046
  build_for release pelro $(targets_of -L unit)
  ctest --preset release -L unit
}

asan() {
  local flow='^updater\.UpdateFlow\.'
  # shellcheck disable=SC2046
  build_for asan $(targets_of -L unit) $(targets_of -R "$flow")
  ctest --preset asan -L unit
  ctest --preset asan -R "$flow"
}

tsan() {
  local concurrent='^(RunTime\.|MainLoop\.|updater\.UpdateFlow\.|updater\.ReleaseReceiver\.)'
  # shellcheck disable=SC2046
  build_for tsan $(targets_of -R "$concurrent")
  ctest --preset tsan -R "$concurrent"
}

# Each seed runs once through its target (libFuzzer's -runs=0): a seed that
# crashes or trips a sanitizer or a property fails CI, whatever the fuzzing
# run after it happens to reach.
replay_seeds() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  local seeds name log
  mkdir -p build/fuzz/logs
  for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    log=build/fuzz/logs/replay-$name.log
    if ! "build/fuzz/fuzz/fuzz_$name" -runs=0 "$seeds" >"$log" 2>&1; then
      tail -40 "$log" >&2
      echo "ci-extras: a seed of fuzz_$name fails" >&2
      return 1
    fi
    echo "fuzz_$name: $(find "$seeds" -type f | wc -l) seeds replayed"
  done
}

[ -f build/dev/CTestTestfile.cmake ] || scripts/build.sh dev
step "release: pelro, unit tests" release
step "ASan+UBSan: unit and update flow" asan
step "TSan: run time, main loop, update flow, receiver" tsan
step "fuzz: every seed once" replay_seeds
step "fuzz: ${fuzz_seconds}s per target" scripts/fuzz.sh "$fuzz_seconds" 2
step "benchmarks, one short round" bench/run.sh --smoke

echo "== ci-extras: times"
printf '  %s\n' "${timings[@]}"
