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
  cmake -S "$project_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/${multiarch:-x86_64-linux-gnu}" >/dev/null
  cmake --build "$work/build" -j 4 >/dev/null
  DESTDIR="$work/stage" cmake --install "$work/build" >/dev/null
  configured="$work/build"
  prefix="$work/stage/usr"
else
  cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
  configured="$build_dir"
  prefix="$work/prefix"
fi
# The layout the build was configured with: libdir, docdir, mandir (relative to the prefix)
# and whether the programs carry a search path (rpath).
libdir="" docdir="" mandir=""
source "$configured/install-layout.sh"
for dir in "$libdir" "$docdir" "$mandir"; do
  case "$dir" in ""|/*) echo "FAILED: a folder the test cannot place: '$dir'" >&2; exit 1;; esac
done
check() { [ "$2" = "$3" ] || { echo "FAILED: $1: '$3', expected '$2'" >&2; exit 1; }; }

test -f "$prefix/include/Velmora.h"
test -f "$prefix/$libdir/libVelmora.so.1"
test -f "$prefix/$libdir/libMareth.so.1"
test -f "$prefix/$mandir/man1/velmora.1"
# Where the programs carry no search path (a system library folder), they find the libraries as
# a staged package's do; elsewhere they must find them by their own.
if [ "$rpath" = OFF ]; then
  export LD_LIBRARY_PATH="$prefix/$libdir"
  if readelf -d "$prefix/bin/velmora" "$prefix/$libdir/libVelmora.so.1" | grep -E 'R(UN)?PATH'; then
    echo "FAILED: a search path in a program installed to a system library folder" >&2; exit 1
  fi
fi
"$prefix/bin/velmora" --version

cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
pc() { pkg-config "$@" | sed 's/ *$//'; }
if [ "$mode" = multiarch ]; then
  # Installed for /usr, the flags leave out the folders the compiler and linker search anyway.
  check "pkg-config includedir" /usr/include "$(pc --variable=includedir velmora)"
  check "pkg-config libdir" "/usr/$libdir" "$(pc --variable=libdir velmora)"
  check "pkg-config --cflags" "" "$(pc --cflags velmora)"
  check "pkg-config --libs" "-lVelmora" "$(pc --libs velmora)"
  # The staged tree is not the system's: its folders by hand.
  pc_flags="-I$prefix/include -L$prefix/$libdir -lVelmora"
else
  check "pkg-config includedir" "$prefix/include" "$(pc --variable=includedir velmora)"
  check "pkg-config libdir" "$prefix/$libdir" "$(pc --variable=libdir velmora)"
  pc_flags=$(pc --cflags --libs velmora)
  check "pkg-config --cflags --libs" "-I$prefix/include -L$prefix/$libdir -lVelmora" "$pc_flags"
fi
rpath="-Wl,-rpath,$prefix/$libdir"
cc -std=c89 -o "$work/consumer-pc" "$source_dir/consumer.c" $pc_flags "$rpath"
"$work/consumer-pc"

# The documents, whose links between them must hold where they are installed, and the example
# hosts beside them.
bash "$source_dir/../release/doc_links.sh" "$prefix/$docdir" README.md CHANGELOG.md docs/FORMAT.md docs/SECURITY.md \
  docs/MIGRATION.md
examples="$prefix/$docdir/examples"
cc -std=c89 -o "$work/round-trip" "$examples/round_trip.c" $pc_flags "$rpath"
"$work/round-trip" >/dev/null
python3 "$examples/python_host.py" "$prefix/$libdir/libVelmora.so.1" >/dev/null
echo "installed under $prefix with libdir $libdir: found and working"
