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
  zlib1g-dev
  libbz2-dev
  liblzma-dev
  libzstd-dev
  libgtest-dev
  googletest
  libbenchmark-dev
  libpugixml-dev
  clang
  clang-format
  libclang-rt-14-dev
  libc++-14-dev
  libc++abi-14-dev
  valgrind
  python3
  python3-xmltodict
  python3-lxml
  zstd
  nodejs
  npm
  gnuplot-nox
)

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

# Node.js builds from outside Debian bundle npm and conflict with Debian's npm package, so npm
# counts as installed when the command is there, and is only asked for once nodejs is in.
is_satisfied() {
  case "$1" in
    npm) command -v npm >/dev/null && return 0 ;;
  esac
  is_installed "$1"
}

missing_packages() {
  local package
  for package in "${packages[@]}"; do
    is_satisfied "$package" || echo "$package"
  done
}

mapfile -t missing < <(missing_packages)
((${#missing[@]} == 0)) && exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "setup: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" </dev/null >>"$log" 2>&1 || {
    cat "$log" >&2
    echo "setup: apt-get $1 failed" >&2
    exit 1
  }
}

echo "setup: installing ${missing[*]}"
apt_get update
first=()
for package in "${missing[@]}"; do
  [[ $package == npm ]] || first+=("$package")
done
((${#first[@]} == 0)) || apt_get install -y --no-install-recommends "${first[@]}"
is_satisfied npm || apt_get install -y --no-install-recommends npm
