#!/usr/bin/env bash
# Runs the suite of a sanitized build. Sanitizer reports are written to files,
# so that a report from a child program (a driver, a CGI program) whose output
# nobody reads still fails the run.
set -uo pipefail
build="${1:?build folder}"
jobs="${2:-2}"
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="log_path=$reports/lsan"

ctest --test-dir "$build" --output-on-failure -j "$jobs"
status=$?

shopt -s nullglob
found=("$reports"/*)
if [[ ${#found[@]} -gt 0 ]]; then
  echo "Sanitizer reports:" >&2
  for f in "${found[@]}"; do echo "== $f" >&2; cat "$f" >&2; done
  status=1
fi
exit $status
