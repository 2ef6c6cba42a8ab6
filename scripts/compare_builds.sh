#!/usr/bin/env bash
# Checks that two builds of the orvane tool give the same output, byte for byte, over the shared
# corpus (../shared/corpus): the tree of every document as JSON under several reader settings,
# that JSON written back as XML, the messages and the lenient trees of malformed documents, and
# numbers read from JSON and written as XML. scripts/test.sh runs it on the GCC + libstdc++ build
# and the clang + libc++ build. Without the corpus it says so and succeeds.
#
#   scripts/compare_builds.sh [TOOL TOOL]   (default: the release and clang-libcxx builds' tools)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

first=$(realpath "${1:-build/release/tools/orvane/orvane}")
second=$(realpath "${2:-build/clang-libcxx/tools/orvane/orvane}")
corpus=../shared/corpus

if [[ ! -d $corpus ]]; then
  echo "compare_builds: no corpus at $corpus; nothing compared"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Reader settings the trees are compared under: the defaults, every setting away from its
# default, and the other attribute and name modes.
settings=(
  ""
  "--compact --no-collapse-text-nodes --no-strip-empty-nodes --no-trim-white-space
   --always-use-arrays --preserve-comments --wrap-root-node --attributes-mode=table
   --node-name-mode=every"
  "--compact --attributes-mode=bare --node-name-mode=none --unmapped-namespaces=clark"
)

# run TOOL OUTPUT COMMAND...: what the command printed on both streams, and its exit status.
run() {
  local tool=$1 output=$2
  shift 2
  local status=0
  "$tool" "$@" >"$output" 2>"$output.err" </dev/null || status=$?
  echo "exit $status" >>"$output.err"
}

# compare WHAT COMMAND...: runs the command with each tool; a difference is reported and counted.
differences=0
compared=0
compare() {
  local what=$1
  shift
  run "$first" "$work/first" "$@"
  run "$second" "$work/second" "$@"
  compared=$((compared + 1))
  if ! cmp -s "$work/first" "$work/second" || ! cmp -s "$work/first.err" "$work/second.err"; then
    differences=$((differences + 1))
    echo "compare_builds: the builds differ on $what" >&2
    diff "$work/first" "$work/second" | head -n 6 >&2 || true
    diff "$work/first.err" "$work/second.err" | head -n 6 >&2 || true
  fi
}

shopt -s nullglob
for document in "$corpus"/*.* "$corpus"/large/*.*; do
  [[ $document == *.md ]] && continue
  for options in "${settings[@]}"; do
    read -ra option <<<"$options"
    compare "json ${option[*]} $document" json "${option[@]}" "$document"
    # The tree as JSON, written back as XML by each build from the same JSON.
    cp "$work/first" "$work/tree.json"
    compare "xml of the json ${option[*]} of $document" xml "$work/tree.json"
  done
done
for document in "$corpus"/malformed/*.*; do
  compare "json --lenient $document" json --lenient "$document"
done
compare "xml of tests/data/tool/numbers.json" xml --name n tests/data/tool/numbers.json

if ((differences > 0)); then
  echo "compare_builds: $differences of $compared outputs differ between $first and $second" >&2
  exit 1
fi
echo "compare_builds: $compared outputs the same from both builds"
