#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: Clang, libFuzzer, ASan + UBSan) and runs
# each one over its seed corpus in fuzz/corpus/<target>/ for a bounded time.
#
#   scripts/fuzz.sh [seconds per target] [targets run at once] [target…]
#
# Default: 600 s per target, 4 at once, every target, at nice 15. CI runs it for
# a few seconds per target. New inputs go to build/fuzz/corpus/<target>/ (the
# seeds in the tree are not touched); a finding is written to
# build/fuzz/findings/ and makes the script fail. A finding becomes a
# regression case in the unit tests and, minimised, a seed here.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
jobs=${2:-4}
shift $(( $# < 2 ? $# : 2 ))
# Every target has its seeds in fuzz/corpus/<name>/, target fuzz_<name>.
all=()
for seeds in fuzz/corpus/*/; do all+=("fuzz_$(basename "$seeds")"); done
if [ "$#" -gt 0 ]; then targets=("$@"); else targets=("${all[@]}"); fi

scripts/setup-debian.sh >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

out=build/fuzz
mkdir -p "$out/findings" "$out/logs"
run_one() {
  local target=$1 name=${1#fuzz_}
  mkdir -p "$out/corpus/$name"
  # Leak reports stay on: a leak on outside input is a finding too.
  nice -n 15 "$out/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/findings/$name-" \
      "$out/corpus/$name" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1
}

pids=() names=() failed=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" &
  pids+=($!) names+=("$target")
done
for i in "${!pids[@]}"; do
  name=${names[$i]#fuzz_}
  log="$out/logs/$name.log"
  if wait "${pids[$i]}"; then status=ok; else status=FINDING; failed=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf 'fuzz %-16s %-8s %12s runs in %ss\n' "$name" "$status" "${execs:-?}" "$seconds"
  if [ "$status" != ok ]; then grep -E -A30 '^==[0-9]+==|^SUMMARY|runtime error|abort' "$log" | head -40 >&2 || tail -30 "$log" >&2; fi
done
exit "$failed"
