#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the tracked sources, then builds (warnings
# are errors) and runs the whole test suite: under the release preset, under the
# address+undefined sanitizer preset, under ThreadSanitizer (every test, since the library starts
# threads of its own for large inputs), a short run of every fuzz target (clang, libFuzzer,
# address+undefined), and the release tests once more built with clang and libc++, whose tool
# must then give the release tool's output over the shared corpus. Stops at the first failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=${ORVANE_JOBS:-$(nproc)}

scripts/setup.sh

echo "== formatting"
git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format --dry-run --Werror || {
  echo "test.sh: sources are not formatted as .clang-format says (clang-format -i FILE)" >&2
  exit 1
}

# run PRESET [TARGET [CTEST ARGUMENT...]]: configures and builds the preset (TARGET only, when
# given), then runs its tests, printing ctest's summary, or the failures and their output.
run() {
  local preset=$1 target=${2:-all}
  shift $(($# < 2 ? $# : 2))
  echo "== $preset: building"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target "$target" >"build/$preset.build.log" 2>&1 || {
    cat "build/$preset.build.log" >&2
    echo "test.sh: the $preset build failed" >&2
    exit 1
  }
  echo "== $preset: testing"
  local log="build/$preset.test.log"
  if ctest --preset "$preset" -j "$jobs" "$@" >"$log" 2>&1; then
    sed -n '/tests passed, /,$p' "$log"
  else
    # Everything but the passing lines: failures with their output, and the summary.
    grep -vE '^ *Start +[0-9]+:|Passed +[0-9.]+ sec$' "$log" >&2 || true
    echo "test.sh: tests failed under the $preset preset (full log: $log)" >&2
    exit 1
  fi
}

run release
run asan-ubsan
run tsan
run fuzz
run clang-libcxx
echo "== release and clang-libcxx: comparing the tools' output"
scripts/compare_builds.sh
