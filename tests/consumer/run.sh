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
# Installed for /usr, the libraries lie in a folder the loader searches anyway, and a
# distribution forbids a search path there: the installed files are checked, whatever the build
# decided. They find the libraries as a staged package's do; elsewhere the programs must find them
# by their own.
if [ "$mode" = multiarch ]; then
  search_paths=$(readelf -d "$prefix/bin/velmora" "$prefix/$libdir/libVelmora.so.1" "$prefix/$libdir/libMareth.so.1" |
    grep -E 'R(UN)?PATH' || true)
  [ -z "$search_paths" ] || { echo "FAILED: a search path in files installed to /usr: $search_paths" >&2; exit 1; }
fi
if [ "$rpath" = OFF ]; then
  export LD_LIBRARY_PATH="$prefix/$libdir"
fi
"$prefix/bin/velmora" --version

cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

# The package answers a request of its own major version, never another major version (a 2.0
# is not what a host asking for 1 was built against) nor a newer minor version than it is.
version=$(sed -n 's/^Version: //p' "$prefix/$libdir/pkgconfig/velmora.pc")
IFS=. read -r major minor _ <<<"$version"
requests=("$major:found" "$major.$minor:found" "$version:found" "$((major + 1)):not found"
  "$major.$((minor + 1)):not found")
[ "$major" -eq 0 ] || requests+=("$((major - 1)):not found" "$((major - 1)).$minor:not found")
for entry in "${requests[@]}"; do
  request="${entry%%:*}" expected="${entry#*:}"
  rm -rf "$work/request"
  answer=$(cmake -S "$source_dir/request" -B "$work/request" -DVelmora_DIR="$prefix/$libdir/cmake/Velmora" \
    -DVELMORA_REQUEST="$request" |
    sed -n "s/^-- Velmora $request: \(found\|not found\).*/\1/p")
  check "find_package(Velmora $request) with $version installed" "$expected" "$answer"
done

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
