#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite twice: under the release
# preset and under the address+undefined sanitizer preset. Stops at the first failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=${ORVANE_JOBS:-$(nproc)}

scripts/setup.sh

for preset in release asan-ubsan; do
  echo "== $preset: building"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >"build/$preset.build.log" 2>&1 || {
    cat "build/$preset.build.log" >&2
    echo "test.sh: the $preset build failed" >&2
    exit 1
  }
  echo "== $preset: testing"
  log="build/$preset.test.log"
  if ctest --preset "$preset" -j "$jobs" >"$log" 2>&1; then
    sed -n '/tests passed, /,$p' "$log"
  else
    # Everything but the passing lines: failures with their output, and the summary.
    grep -vE '^ *Start +[0-9]+:|Passed +[0-9.]+ sec$' "$log" >&2 || true
    echo "test.sh: tests failed under the $preset preset (full log: $log)" >&2
    exit 1
  fi
done
