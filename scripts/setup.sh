#!/usr/bin/env bash
# Installs every Debian package larkdesk-cli needs to build, test and run its demo.
# Packages already present are skipped; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev libssl-dev libboost1.81-dev
  libsimdjson-dev nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libfmt-dev libhowardhinnant-date-dev libexpected-dev uuid-dev
  libdbus-1-dev dbus dbus-bin dbus-daemon gnome-keyring
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  tzdata openssl ca-certificates zlib1g-dev curl
)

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
