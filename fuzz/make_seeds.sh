#!/bin/sh
# make_seeds.sh TARGET WORK DIR...: fills WORK/seeds with starting inputs for TARGET from the
# documents in each DIR that exists (XML and JSON files), and makes WORK/corpus.
# Reading targets take their settings from the first two bytes, so documents get two zero bytes
# (the default settings) in front; the key-path target takes a path and a line feed in front.
set -eu
target=$1 work=$2
shift 2
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus"
n=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  for file in "$dir"/*.xml "$dir"/*.json "$dir"/*.gpx "$dir"/*.kml "$dir"/*.svg; do
    [ -f "$file" ] || continue
    n=$((n + 1))
    case $target in
      fuzz_key_path) { printf 'channel.item.title\n'; cat "$file"; } > "$work/seeds/$n" ;;
      fuzz_json*) case $file in *.json) cat "$file" > "$work/seeds/$n" ;; esac ;;
      *) { printf '\000\000'; cat "$file"; } > "$work/seeds/$n" ;;
    esac
  done
done
echo "$n seed documents for $target"
