#!/usr/bin/env bash
# Builds the Debian package from a configured and built build directory, then checks it the way
# a user would meet it: lists its files (exactly the program, its manual page, its three
# completion scripts and the example configuration), checks its Depends line (libcurl4 and
# libdbus-1-3, which the program opens at run time, and the package of every shared library
# the binary links), extracts it into a temporary root and runs --version and --help from there.
#   packaging/check-package.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

fail() {
  echo "package check: $*" >&2
  exit 1
}

rm -f "$dir"/larkdesk-cli_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; fail "cpack failed"; }
debs=("$dir"/larkdesk-cli_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single larkdesk-cli_<version>_amd64.deb in $dir"
deb=${debs[0]}
echo "package: $deb"
dpkg-deb -c "$deb"

expected="./usr/bin/larkdesk-cli
./usr/share/bash-completion/completions/larkdesk-cli
./usr/share/doc/larkdesk-cli/config.example.toml
./usr/share/fish/vendor_completions.d/larkdesk-cli.fish
./usr/share/man/man1/larkdesk-cli.1
./usr/share/zsh/vendor-completions/_larkdesk-cli"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds
$files
instead of
$expected"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names of the Depends line, without versions (and of alternatives the first).
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (|].*//')
has_dependency() { grep -qxF "$1" <<<"$depends_names"; }
for p in libcurl4 libdbus-1-3; do
  has_dependency "$p" || fail "Depends lacks $p"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/larkdesk-cli"

# Every library the binary links must come with a dependency on the package that ships it.
for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=$(dpkg -S "*/$(uname -m)-linux-gnu/$lib" 2>/dev/null | head -n1 | cut -d: -f1) ||
    true
  [ -n "$owner" ] || fail "no installed package ships $lib"
  has_dependency "$owner" || fail "Depends lacks $owner (for $lib)"
done

version=$("$program" --version) || fail "--version failed"
[[ $version == "larkdesk-cli "* ]] || fail "--version printed '$version'"
help=$("$program" --help) || fail "--help failed"
[[ $help == *"Larkspan Trader CLI"* ]] || fail "--help printed no about text"
echo "package check: $version runs from the extracted package"
