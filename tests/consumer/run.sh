#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the consumer against it twice, with
# find_package(Velmora) and with pkg-config, and runs both.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/velmora"
"$work/prefix/bin/velmora" help >/dev/null

cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

libdir="$(dirname "$(find "$work/prefix" -name velmora.pc)")/.."
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c89 -o "$work/consumer-pc" "$source_dir/consumer.c" $(pkg-config --cflags --libs velmora) \
  -Wl,-rpath,"$(pkg-config --variable=libdir velmora)"
"$work/consumer-pc"
