#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and measure Orvane, and only those missing.
# Safe to run again: when everything is installed it changes nothing and prints nothing.
set -euo pipefail

packages=(
  g++
  cmake
  ninja-build
  pkg-config
  libexpat1-dev
  rapidjson-dev
  libgtest-dev
  googletest
  libbenchmark-dev
  libpugixml-dev
  clang
  libclang-rt-14-dev
  valgrind
  python3-xmltodict
  nodejs
  npm
  gnuplot-nox
)

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

# Node.js builds from outside Debian bundle npm and conflict with Debian's npm package, so npm
# counts as installed when the command is there.
is_satisfied() {
  case "$1" in
    npm) command -v npm >/dev/null && return 0 ;;
  esac
  is_installed "$1"
}

missing=()
for package in "${packages[@]}"; do
  is_satisfied "$package" || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1 ||
  ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}" </dev/null >>"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: installing packages failed" >&2
  exit 1
fi
