#!/usr/bin/env bash
# Streaming: `orvane json --stream rec` over generated record dumps, measured as whole processes.
#   1. Memory does not grow with the input: peak RSS over a 1 GB and a 4 GB document, against the
#      bound of 64 MB plus four times the largest record; the same through `zstd -dc |` and with
#      .zst, .gz and .bz2 files given directly.
#   2. Speed: streaming beside the whole-tree `orvane json --compact` on the same input, on one
#      core (taskset -c 0), on eight (taskset -c 0-7) and on all, with streaming's speed-up over
#      one core and its peak RSS.
#   3. Peers, side by side on the 1 GB document, each turning every record into a JSON line:
#      xmltodict with item_depth, lxml's iterparse with clear(), and orvane.
#
# Prints Markdown tables (best wall time of ROUNDS runs, peak RSS from /usr/bin/time).
#
#   bench/stream_bench.sh                       # 1 GB and 4 GB, 1 round
#   SMALL_MB=200 LARGE_MB=800 ROUNDS=3 bench/stream_bench.sh
#
# The documents (several GB) are written under WORK, /tmp/orvane-stream-bench by default, never
# in the checkout. Builds the tool with the "bench" preset when ORVANE_TOOL is not given. A peer
# that cannot be run is left out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
small_mb=${SMALL_MB:-1000}
large_mb=${LARGE_MB:-4000}
rounds=${ROUNDS:-1}
work=${WORK:-/tmp/orvane-stream-bench}
python=${PYTHON:-/usr/bin/python3}
[[ -x $python ]] || python=python3
jobs=$(($(nproc) / 3 > 0 ? $(nproc) / 3 : 1))
mkdir -p "$work"

if [[ -z ${ORVANE_TOOL:-} ]]; then
  cmake --preset bench -S "$root" > "$work/configure.log"
  cmake --build "$root/build/bench" --target orvane_tool -j "$jobs" > "$work/build.log"
  ORVANE_TOOL=$root/build/bench/tools/orvane/orvane
fi
orvane=$ORVANE_TOOL

# document SIZE_MB: the path of the generated document of that size; its largest record's size
# is in PATH.largest.
document() {
  local path=$work/records-$1mb.xml
  if [[ ! -s $path || ! -s $path.largest ]]; then
    [[ -x $work/make_document ]] ||
      c++ -std=c++20 -O2 "$root/bench/stream_bench_document.cpp" -o "$work/make_document"
    "$work/make_document" $(($1 * 1000 * 1000)) "$path" > "$path.largest"
  fi
  echo "$path"
}

# compressed PATH EXT: PATH compressed as EXT (zst, gz, bz2), made once.
compressed() {
  local out=$1.$2
  if [[ ! -s $out ]]; then
    case $2 in
      zst) zstd -q -T0 -3 -f "$1" -o "$out" ;;
      gz) gzip -1 -c "$1" > "$out" ;;
      bz2) bzip2 -1 -c "$1" > "$out" ;;
    esac
  fi
  echo "$out"
}

# measure COMMAND...: the best "seconds max-rss-kb" of ROUNDS runs (the shell line's largest
# process), output thrown away; "failed" when it fails.
measure() {
  local best="" round result
  for ((round = 1; round <= rounds; round++)); do
    if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" sh -c "$*" > /dev/null 2> "$work/stderr.txt"; then
      echo failed
      return
    fi
    result=$(tail -n 1 "$work/time.txt")
    if [[ -z $best || $(echo "${result% *} < ${best% *}" | bc) == 1 ]]; then best=$result; fi
  done
  echo "$best"
}

mb() { echo "$(($1 / 1024))"; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

small=$(document "$small_mb")
large=$(document "$large_mb")
largest=$(cat "$small.largest")
bound_kb=$((64 * 1024 + 4 * largest / 1024))

echo "Documents: $(basename "$small") and $(basename "$large"); largest record $largest bytes;"
echo "bound 64 MB + 4 x largest = $((bound_kb / 1024)) MB; best of $rounds; $(date -u +%Y-%m-%d); $(nproc) cores"
echo

echo "### Memory"
echo
echo "| input | how | time (s) | peak RSS (MB) | within bound |"
echo "|---|---|---:|---:|---|"
memory_row() {
  local result seconds rss
  result=$(measure "$3")
  if [[ $result == failed ]]; then
    echo "| $1 | $2 | failed | | |"
    return
  fi
  read -r seconds rss <<< "$result"
  echo "| $1 | $2 | $seconds | $(mb "$rss") | $([[ $rss -le $bound_kb ]] && echo yes || echo NO) |"
  echo "$rss" > "$work/last_rss"
}
memory_row "${small_mb} MB" "file" "$orvane json --stream rec $small"
small_rss=$(cat "$work/last_rss")
memory_row "${large_mb} MB" "file" "$orvane json --stream rec $large"
large_rss=$(cat "$work/last_rss")
memory_row "${small_mb} MB" "zstd -dc \| orvane" "zstd -dc $(compressed "$small" zst) | $orvane json --stream rec"
for ext in zst gz bz2; do
  memory_row "${small_mb} MB .$ext" "file" "$orvane json --stream rec $(compressed "$small" "$ext")"
done
echo
echo "Peak RSS, ${large_mb} MB over ${small_mb} MB: $(ratio "$large_rss" "$small_rss")"
echo

echo "### Speed beside the whole tree, on one core, on eight and on all"
echo
echo "| input | cores | orvane json --compact (s) | orvane json --stream rec (s) | stream / whole | stream's speed-up over one core | stream peak RSS (MB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
one_core=""
for cores in one eight all; do
  case $cores in
    one) pin="taskset -c 0" ;;
    eight) pin="taskset -c 0-7" ;;
    all) pin="" ;;
  esac
  whole=$(measure "$pin $orvane json --compact $small")
  streamed=$(measure "$pin $orvane json --stream rec $small")
  [[ -z $one_core ]] && one_core=${streamed% *}
  echo "| ${small_mb} MB | $cores | ${whole% *} | ${streamed% *} | $(ratio "${streamed% *}" "${whole% *}") | $(ratio "$one_core" "${streamed% *}") | $(mb "${streamed#* }") |"
done
echo

echo "### Beside the peers, each record to a JSON line"
echo
echo "| streamer | time (s) | peak RSS (MB) | time / orvane's (one core) |"
echo "|---|---:|---:|---:|"
reference=$(measure "taskset -c 0 $orvane json --stream rec $small")
peer_row() {
  local result
  result=$(measure "$2")
  if [[ $result == failed ]]; then
    echo "| $1 | failed | | |"
    return
  fi
  echo "| $1 | ${result% *} | $(mb "${result#* }") | $(ratio "${result% *}" "${reference% *}") |"
}
echo "| orvane json --stream rec, one core | ${reference% *} | $(mb "${reference#* }") | 1.00 |"
peer_row "orvane json --stream rec, all cores" "$orvane json --stream rec $small"
if "$python" -c 'import xmltodict' 2> /dev/null; then
  peer_row "xmltodict, item_depth=2" "$python $root/bench/stream_bench_xmltodict.py $small"
fi
if "$python" -c 'import lxml' 2> /dev/null; then
  peer_row "lxml iterparse + clear()" "$python $root/bench/stream_bench_lxml.py $small"
fi
