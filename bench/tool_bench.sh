#!/usr/bin/env bash
# Whole-process conversion of a generated records document (about 100 MB) to JSON and back, by
# `orvane json --compact` / `orvane xml` and, side by side in the same run, by Python's xmltodict
# with json and by Node.js's fast-xml-parser with JSON.stringify / JSON.parse. Each converter
# reads the same XML file, writes its own JSON to a file and turns that JSON back into XML.
#
# Prints a Markdown table: best wall time of ROUNDS runs, the peer's time over orvane's, and the
# peak resident memory (/usr/bin/time's maximum RSS) against the input's size.
#
#   bench/tool_bench.sh                 # 100 MB, 3 rounds
#   SIZE_MB=20 ROUNDS=1 bench/tool_bench.sh
#
# Builds the tool with the "bench" preset when ORVANE_TOOL is not given. fast-xml-parser is
# installed with npm into the work folder (under build/, never committed); a peer that cannot be
# run is left out of the table.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${SIZE_MB:-100}
rounds=${ROUNDS:-3}
work=${WORK:-$root/build/tool-bench}
jobs=$(($(nproc) / 3 > 0 ? $(nproc) / 3 : 1))
mkdir -p "$work"

if [[ -z ${ORVANE_TOOL:-} ]]; then
  cmake --preset bench -S "$root" > "$work/configure.log"
  cmake --build "$root/build/bench" --target orvane_tool -j "$jobs" > "$work/build.log"
  ORVANE_TOOL=$root/build/bench/tools/orvane/orvane
fi

document=$work/records-${size_mb}mb.xml
if [[ ! -s $document ]]; then
  c++ -std=c++20 -O2 -I "$root/bench" "$root/bench/tool_bench_document.cpp" -o "$work/make_document"
  "$work/make_document" $((size_mb * 1000 * 1000)) "$document"
fi
input_bytes=$(stat -c %s "$document")

have_xmltodict=no
python3 -c 'import xmltodict' 2> /dev/null && have_xmltodict=yes
have_fxp=no
if command -v node > /dev/null && command -v npm > /dev/null; then
  if [[ ! -d $work/node/node_modules/fast-xml-parser ]]; then
    mkdir -p "$work/node"
    (cd "$work/node" && npm install --no-audit --no-fund --silent fast-xml-parser@5 > npm.log 2>&1) || true
  fi
  [[ -d $work/node/node_modules/fast-xml-parser ]] && have_fxp=yes
fi

# The command line of converter $1 for direction $2 (json: XML to JSON; xml: JSON to XML) on $3.
command_for() {
  case $1 in
    orvane) if [[ $2 == json ]]; then echo "$ORVANE_TOOL json --compact $3"; else echo "$ORVANE_TOOL xml $3"; fi ;;
    xmltodict) echo "python3 $root/bench/tool_bench_xmltodict.py $2 $3" ;;
    fast-xml-parser) echo "node --max-old-space-size=16384 $root/bench/tool_bench_fxp.js $2 $3" ;;
  esac
}

# Runs one conversion, its output to $4; prints "seconds max-rss-kb", or "failed".
measure() {
  local command
  command=$(command_for "$1" "$2" "$3")
  if NODE_PATH=$work/node/node_modules /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    $command > "$4" 2> "$work/stderr.txt"; then
    cat "$work/time.txt"
  else
    echo failed
  fi
}

converters=(orvane)
[[ $have_xmltodict == yes ]] && converters+=(xmltodict)
[[ $have_fxp == yes ]] && converters+=(fast-xml-parser)

declare -A best_time best_rss
for ((round = 1; round <= rounds; round++)); do
  # Interleaved, so that a slow moment of the shared machine falls on every converter alike.
  for converter in "${converters[@]}"; do
    json=$work/out.$converter.json
    xml=$work/out.$converter.xml
    for direction in json xml; do
      if [[ $direction == json ]]; then
        result=$(measure "$converter" json "$document" "$json")
      else
        result=$(measure "$converter" xml "$json" "$xml")
      fi
      key=$converter.$direction
      if [[ $result == failed ]]; then
        best_time[$key]=failed
        continue
      fi
      read -r seconds rss <<< "$result"
      if [[ -z ${best_time[$key]:-} || ${best_time[$key]} != failed &&
        $(echo "$seconds < ${best_time[$key]}" | bc) == 1 ]]; then
        best_time[$key]=$seconds
      fi
      if [[ -z ${best_rss[$key]:-} || $rss -gt ${best_rss[$key]} ]]; then best_rss[$key]=$rss; fi
    done
  done
done

ratio() {
  if [[ $(echo "$2 > 0" | bc) == 1 ]]; then printf '%.1f' "$(echo "$1 / $2" | bc -l)"; else echo '-'; fi
}
mb() { echo "$(($1 / 1024))"; }
times_input() { printf '%.2f' "$(echo "$1 * 1024 / $input_bytes" | bc -l)"; }

echo "Input: $(basename "$document"), $input_bytes bytes; best of $rounds rounds; $(date -u +%Y-%m-%d)"
echo
echo "| converter | XML -> JSON (s) | orvane faster by | peak RSS (MB) | RSS / input | JSON -> XML (s) | orvane faster by | peak RSS (MB) | RSS / input |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for converter in "${converters[@]}"; do
  row="| $converter"
  for direction in json xml; do
    key=$converter.$direction
    if [[ ${best_time[$key]} == failed ]]; then
      row+=" | failed | | | "
      continue
    fi
    seconds=${best_time[$key]}
    reference=${best_time[orvane.$direction]}
    if [[ $converter == orvane ]]; then
      speedup=1.0
    else
      speedup=$(ratio "$seconds" "$reference")
    fi
    row+=" | $seconds | ${speedup}x | $(mb "${best_rss[$key]}") | $(times_input "${best_rss[$key]}")"
  done
  echo "$row |"
done
