#!/usr/bin/env bash
# Installs every Debian package larkdesk-cli needs to build, test and run its demo.
# Packages already present are skipped; uses sudo when not run as root.
set -euo pipefail

# What the build itself needs (compilers, build tools, libraries and their headers).
build_packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev libssl-dev libboost1.81-dev
  libsimdjson-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libfmt-dev libhowardhinnant-date-dev libexpected-dev uuid-dev
  libdbus-1-dev libgtest-dev libgmock-dev zlib1g-dev
)
# What running the program, its tests, the sanitizer builds and the benchmarks need besides;
# the Debian package (cpack) needs dpkg-shlibdeps and file, the tests of the manual page and
# the completions groff, zsh and fish.
run_packages=(
  dbus dbus-bin dbus-daemon gnome-keyring libglib2.0-bin libbenchmark-dev jq
  clang-14 libclang-rt-14-dev lld-14
  tzdata openssl ca-certificates curl
  dpkg-dev file groff-base zsh fish
)

#   scripts/setup.sh           everything
#   scripts/setup.sh --build   only what the build needs (the test run installs the rest while
#                              its first build compiles)
case "${1:-}" in
  --build) packages=("${build_packages[@]}") ;;
  "") packages=("${build_packages[@]}" "${run_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [--build]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
