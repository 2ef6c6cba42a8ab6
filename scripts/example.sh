#!/usr/bin/env bash
# Installs what is missing, builds Orvane (release preset), runs the bundled example on the
# sample feed, and turns the feed into JSON with the orvane tool and back into XML.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=${ORVANE_JOBS:-$(nproc)}

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" >build/release.build.log 2>&1 || {
  cat build/release.build.log >&2
  echo "example.sh: the release build failed" >&2
  exit 1
}

example=build/release/examples/read_feed
if [[ ! -x $example ]]; then
  echo "example.sh: $example was not built (the library is not complete yet)" >&2
  exit 1
fi
tool=$PWD/build/release/tools/orvane/orvane
cd build/release/examples
./read_feed feed.xml
echo
echo "orvane json feed.xml | orvane xml"
"$tool" json feed.xml | "$tool" xml
