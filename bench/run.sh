#!/usr/bin/env bash
# The launcher's benchmarks in one run: start-up and memory (P0-P2) against a
# bare WebKitGTK window and Chromium, then the update (P3, P4) against curl +
# minisign. Sides alternate within each round; medians, min/max and ratios
# are printed at the end of each part.
#
#   bench/run.sh [--build DIR] [--rounds N] [--only startup|update] [--smoke]
#                [--before DIR] [-- extra options of the start-up part]
#
# --before DIR: another build folder (of an older commit, say) whose bench
# launcher and update driver run as the side "before" in the same rounds.
#
# --smoke: one short round of each part (start-up watched for 6 s, a 32 MiB
# release, primed only), as CI runs it so the bench keeps working; its figures
# are printed and not judged.
#
# The start-up part is bench/launcher/bench.py (P0 first frames, P1 exec to
# the update request, P2 PSS at 4 s); the update part is
# bench/update/update_speed.py (P3 manifest request to installer start, P4
# peak RSS above idle). Each can also be run alone; see their own help.
#
# DIR defaults to build/dev (scripts/build.sh dev builds it, bench targets
# included). Everything stays on loopback: as root the run moves into a
# network namespace of its own with only `lo`, so nothing can reach the
# network and the fixed bench port cannot meet anyone else's server. It
# runs under its own Xvfb (1920x1080).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/dev"
rounds=7
only=""
smoke=""
before=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --smoke) smoke=1; rounds=1; shift ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)

if [ -z "${PELRO_BENCH_NETNS:-}" ]; then
  cmake --build "$build" --target pelro_bench bare_window x_watch update_bench update_bench_installer >/dev/null
  if [ -n "$before" ]; then
    cmake --build "$before" --target pelro_bench update_bench update_bench_installer >/dev/null
  fi
  if unshare -n true 2>/dev/null; then
    export PELRO_BENCH_NETNS=1
    exec unshare -n "$0" --build "$build" --rounds "$rounds" ${only:+--only "$only"} ${smoke:+--smoke} ${before:+--before "$before"} -- "${extra[@]}"
  fi
  echo "note: no network namespace (needs root); running on the host's loopback" >&2
  export PELRO_BENCH_NETNS=0
fi
if [ "$PELRO_BENCH_NETNS" = 1 ]; then
  ip link set lo up
fi

echo "load: $(uptime)"
echo "build: $build ($(git -C "$here" rev-parse --short HEAD))${before:+; before: $before ($(git -C "$before" rev-parse --short HEAD))}"
startup_opts=() update_opts=()
if [ -n "$smoke" ]; then
  startup_opts=(--settle 4 --watch 6)
  update_opts=(--size-mib 32 --conditions primed)
fi
if [ -n "$before" ]; then
  startup_opts+=(--sides launcher,bare,bare-default,chromium,before --other "before=$before/bench/launcher/pelro_bench")
  update_opts+=(--before "$before")
fi
status=0
if [ -z "$only" ] || [ "$only" = startup ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 -B "$here/launcher/bench.py" \
    --paths "$build/bench/launcher/paths.json" --rounds "$rounds" "${startup_opts[@]}" "${extra[@]}" || status=$?
fi
if [ -z "$only" ] || [ "$only" = update ]; then
  echo
  /usr/bin/python3 -B "$here/update/update_speed.py" --build-dir "$build" --rounds "$rounds" "${update_opts[@]}" || status=$?
fi
echo "load: $(uptime)"
exit $status
