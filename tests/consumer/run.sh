#!/usr/bin/env bash
# Installs the project, then builds a host against the installed package twice, with
# find_package(Velmora) and with pkg-config, and runs both, the installed command-line host and
# the installed example hosts.
#   run.sh BUILD_DIR             the build as configured, installed into a fresh prefix
#   run.sh BUILD_DIR multiarch   a fresh build configured as a distribution does (--prefix /usr,
#                                libdir lib/<multiarch>), installed into a staging folder (DESTDIR)
set -euo pipefail
build_dir="$1"
mode="${2:-}"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
project_dir="$(cd "$source_dir/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ "$mode" = multiarch ]; then
  multiarch=$(cc -print-multiarch 2>/dev/null || true)
  libdir="lib/${multiarch:-x86_64-linux-gnu}"
  cmake -S "$project_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="$libdir" >/dev/null
  cmake --build "$work/build" -j 4 >/dev/null
  DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
  prefix="$work/stage/usr"
else
  libdir=lib
  cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
  prefix="$work/prefix"
fi
check() { [ "$2" = "$3" ] || { echo "FAILED: $1: '$3', expected '$2'" >&2; exit 1; }; }

test -f "$prefix/include/Velmora.h"
test -f "$prefix/$libdir/libVelmora.so.1"
test -f "$prefix/$libdir/libMareth.so"
"$prefix/bin/velmora" --version

cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
check "pkg-config includedir" "$prefix/include" "$(realpath -m "$(pkg-config --variable=includedir velmora)")"
check "pkg-config libdir" "$prefix/$libdir" "$(realpath -m "$(pkg-config --variable=libdir velmora)")"
rpath="-Wl,-rpath,$(pkg-config --variable=libdir velmora)"
cc -std=c89 -o "$work/consumer-pc" "$source_dir/consumer.c" $(pkg-config --cflags --libs velmora) "$rpath"
"$work/consumer-pc"

# The example hosts as installed beside the documents.
examples="$prefix/share/doc/velmora/examples"
for doc in README.md CHANGELOG.md FORMAT.md SECURITY.md MIGRATION.md; do test -f "$prefix/share/doc/velmora/$doc"; done
cc -std=c89 -o "$work/round-trip" "$examples/round_trip.c" $(pkg-config --cflags --libs velmora) "$rpath"
"$work/round-trip" >/dev/null
python3 "$examples/python_host.py" "$prefix/$libdir/libVelmora.so.1" >/dev/null
echo "installed under $prefix with libdir $libdir: found and working"
