#!/usr/bin/env bash
# expect_exit.sh <code> <stderr line> <command...>
# Runs the command and checks its exit code, that standard error holds the
# given line exactly, and that nothing went to standard output.
set -u
want_code=$1 want_line=$2
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache NO_AT_BRIDGE=1 \
  timeout 30 "$@" >"$home/out" 2>"$home/err"
code=$?
status=0
if [ "$code" != "$want_code" ]; then
  echo "FAIL: exit code $code, expected $want_code" >&2
  status=1
fi
if ! grep -qxF -- "$want_line" "$home/err"; then
  echo "FAIL: standard error lacks the line: $want_line" >&2
  status=1
fi
if [ -s "$home/out" ]; then
  echo "FAIL: unexpected standard output" >&2
  status=1
fi
if [ -d "$home/data/dev.pelro.app" ]; then
  echo "FAIL: a web view was made before the failure" >&2
  status=1
fi
echo "--- standard error:"; cat "$home/err"
exit $status
