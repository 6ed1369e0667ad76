#!/usr/bin/env bash
# The Windows SDK as a host developer gets it: installs the build into a fresh folder, checks its
# layout (stripped binaries with their debug files and debug links, a PDB beside each that the
# binary names and matches, a version resource in each,
# the stand-in in its own folder, exactly five exports), checks that the installed header
# compiles as strict C89 and C++98, then builds hosts against it and runs them under wine: one
# for the MSVC ABI (clang-cl and lld-link against lib/Velmora.lib) by hand and again through
# find_package(Velmora) under a cross toolchain (clang-cl, and clang's GNU-style driver for the
# same target), and one with mingw through find_package(Velmora).
#   sdk_test.sh BUILD_DIR SOURCE_DIR TOOLCHAIN_FILE TRIPLET EMULATOR MSVC_TARGET CLANG_CL LLD_LINK KERNEL32_LIB PDBUTIL
set -euo pipefail
build="$1" source="$2" toolchain="$3" triplet="$4" emulator="$5" msvc_target="$6" clang_cl="$7" lld_link="$8"
kernel32="$9" pdbutil="${10}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sdk="$work/sdk"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$sdk" >/dev/null

for file in include/Velmora.h bin/Velmora.dll bin/Velmora.dll.debug bin/Velmora.pdb bin/velmora.exe \
  bin/velmora.exe.debug bin/velmora.pdb lib/Velmora.lib lib/libVelmora.dll.a lib/Velmora.def lib/cmake/Velmora/VelmoraConfig.cmake \
  stand-in/LibMareth.dll stand-in/LibMareth.dll.debug stand-in/LibMareth.pdb stand-in/LibMareth.lib \
  stand-in/libLibMareth.dll.a stand-in/README.txt lib/pkgconfig/velmora.pc LICENSE THIRD-PARTY-NOTICES REDIST.txt \
  README.md CHANGELOG.md docs/FORMAT.md docs/SECURITY.md docs/MIGRATION.md examples/round_trip.c examples/python_host.py; do
  [ -f "$sdk/$file" ] || fail "the SDK lacks $file"
done
bash "$(dirname "${BASH_SOURCE[0]}")/../release/doc_links.sh" "$sdk" README.md CHANGELOG.md docs/FORMAT.md docs/SECURITY.md \
  docs/MIGRATION.md || fail "links between the documents break in the SDK"
[ ! -e "$sdk/bin/LibMareth.dll" ] || fail "the stand-in device identity library is in bin/, where a host would ship it"

for binary in bin/Velmora.dll bin/velmora.exe stand-in/LibMareth.dll; do
  sections=$("$triplet-objdump" -h "$sdk/$binary")
  grep -q '\.debug_info' <<<"$sections" && fail "$binary is not stripped"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$binary has no debug link"
  "$triplet-objdump" -h "$sdk/$binary.debug" | grep -q '\.debug_info' || fail "$binary.debug holds no debug information"
  # A Windows debugger takes the PDB that the CodeView record names, and only if its identity
  # and age are the record's; a bare name, so that it is found beside the binary.
  record=$("$triplet-objdump" -p "$sdk/$binary" | sed -n 's/^(format RSDS signature \([0-9a-f]*\) age \([0-9]*\) pdb \(.*\))$/\1 \2 \3/p')
  pdb="${binary%.*}.pdb"
  [ "$(cut -d' ' -f3- <<<"$record")" = "$(basename "$pdb")" ] || fail "$binary names the PDB '${record#* * }'"
  summary=$("$pdbutil" dump -summary "$sdk/$pdb")
  identity="$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d - | tr A-F a-f) $(sed -n 's/^ *Age: //p' <<<"$summary")"
  [ "$identity" = "$(cut -d' ' -f1-2 <<<"$record")" ] || fail "$pdb ($identity) does not match $binary ($record)"
  version=$(strings -e l "$sdk/$binary")
  grep -q "OriginalFilename" <<<"$version" && grep -qx "$(basename "$binary")" <<<"$version" ||
    fail "$binary has no version resource naming it"
done

exports=$("$triplet-objdump" -p "$sdk/bin/Velmora.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort | tr '\n' ' ')
# Exactly the module definition's list, nothing of the run time or the core beside it.
expected=$(sed -n '/^EXPORTS/,$p' "$source/Velmora/Velmora.def" | sed -n 's/^[[:space:]]\{1,\}\(KVX_[A-Za-z0-9]*\).*/\1/p' |
  sort | tr '\n' ' ')
[ "$(wc -w <<<"$expected")" -ge 5 ] || fail "no exports read from Velmora.def"
[ "$exports" = "$expected" ] || fail "Velmora.dll exports: $exports (Velmora.def: $expected)"

# A debugger names the library's frames from the PDB's public symbols.
publics=$("$pdbutil" dump -publics "$sdk/bin/Velmora.pdb")
for function in KVX_SetUserInfo KVX_EncodeAESCBC KVX_GetEncodedData KVX_DecodeAESCBC KVX_GetDecodedData; do
  grep -A1 -E "\`_?$function\`" <<<"$publics" | grep -q 'flags = function' || fail "Velmora.pdb has no function $function"
done

# The header, as hosts compile it.
printf '#include <Velmora.h>\nint main(void) { return KVX_SetUserInfo("x") == VELMORA_RESULT_OK ? 0 : 1; }\n' >"$work/strict.c"
"$triplet-gcc" -std=c89 -pedantic-errors -Wall -Wextra -Werror -I "$sdk/include" -c "$work/strict.c" -o "$work/c89.o" ||
  fail "the header does not compile as strict C89"
"$triplet-g++" -std=c++98 -pedantic-errors -Wall -Wextra -Werror -x c++ -I "$sdk/include" -c "$work/strict.c" \
  -o "$work/cxx98.o" || fail "the header does not compile as strict C++98"

# The MSVC-ABI host against lib/Velmora.lib, beside bin/Velmora.dll and the test device library
# whose identifier its known answers use.
mkdir -p "$work/msvc"
"$clang_cl" --target="$msvc_target" /nologo /O2 /GS- /W4 /WX -I "$sdk/include" /c "/Fo$work/msvc/host.obj" \
  -- "$source/tests/windows/abi_host.c"
"$lld_link" /nologo /nodefaultlib /entry:mainCRTStartup /subsystem:console "$work/msvc/host.obj" \
  "$sdk/lib/Velmora.lib" "$kernel32" "/out:$work/msvc/host.exe"
cp "$sdk/bin/Velmora.dll" "$build/tests/host/LibMareth.dll" "$work/msvc/"
(cd "$work/msvc" && "$emulator" host.exe) | tee "$work/msvc.log"
grep -q "all checks held" "$work/msvc.log" || fail "the MSVC-ABI host built against the SDK"

# same_files DIR FILE...: DIR holds exactly the DLLs named, each the same bytes.
same_dlls() {
  local dir="$1" file names=()
  shift
  for file in "$@"; do
    cmp -s "$file" "$dir/$(basename "$file")" || return 1
    names+=("$(basename "$file")")
  done
  [ "$(cd "$dir" && ls -- *.dll | sort | tr '\n' ' ')" = "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" ]
}

# A mingw host through find_package(Velmora), whose build copies $<TARGET_RUNTIME_DLLS:consumer>
# beside it: Velmora.dll and the stand-in, with which it runs.
cmake -S "$source/tests/consumer" -B "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DVelmora_DIR="$sdk/lib/cmake/Velmora" >/dev/null
cmake --build "$work/mingw" >/dev/null
same_dlls "$work/mingw" "$sdk/bin/Velmora.dll" "$sdk/stand-in/LibMareth.dll" ||
  fail "the mingw host's TARGET_RUNTIME_DLLS copied: $(cd "$work/mingw" && ls -- *.dll | tr '\n' ' ')"
(cd "$work/mingw" && "$emulator" consumer.exe) || fail "the mingw host built through find_package(Velmora)"

# The SDK's own README, one page, whose C host builds and runs as it stands.
lines=$(wc -l <"$sdk/README.md")
[ "$lines" -le 120 ] && grep -q '^## What to ship' "$sdk/README.md" && ! grep -q 'scripts/' "$sdk/README.md" ||
  fail "the SDK's README.md is not its own one page ($lines lines)"
mkdir -p "$work/readme"
awk '/^## A host in C/ { in_host = 1; next } in_host && /^## / { exit } in_host && /^    / { print substr($0, 5) }' \
  "$sdk/README.md" >"$work/readme/host.c"
if "$triplet-gcc" -Wall -Werror -o "$work/readme/host.exe" "$work/readme/host.c" -I "$sdk/include" -L "$sdk/lib" -lVelmora; then
  cp "$sdk/bin/Velmora.dll" "$sdk/stand-in/LibMareth.dll" "$work/readme/"
  (cd "$work/readme" && "$emulator" host.exe) | grep -q ' -> hello' || fail "the README's C host does not round-trip"
else
  fail "the README's C host does not build"
fi

# The same host through pkg-config and the SDK's velmora.pc, wherever the SDK lies.
moved="$work/moved sdk"
cp -r "$sdk" "$moved"
pc_flags=$(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --cflags --libs velmora) ||
  fail "pkg-config does not find the SDK's velmora.pc"
eval "pc_words=($pc_flags)" 2>/dev/null || pc_words=()
mkdir -p "$work/mingw-pc"
if "$triplet-gcc" -o "$work/mingw-pc/consumer.exe" "$source/tests/consumer/consumer.c" "${pc_words[@]}"; then
  cp "$moved/bin/Velmora.dll" "$moved/stand-in/LibMareth.dll" "$work/mingw-pc/"
  (cd "$work/mingw-pc" && "$emulator" consumer.exe) >/dev/null || fail "the mingw host built through velmora.pc"
else
  fail "the mingw host does not build with velmora.pc's flags: $pc_flags"
fi

# The same MSVC-ABI host through find_package(Velmora), built by CMake under a cross toolchain with
# clang-cl and lld-link, and with clang's GNU-style driver for the same target: the package must
# hand both Velmora.lib.
# Its build copies $<TARGET_RUNTIME_DLLS:host> beside it: with the cl driver the stand-in, which
# the test device library then replaces for the known answers; with the gnu driver the test
# device library itself, named by VELMORA_LIBMARETH_DLL as a host names its real one.
for driver in cl gnu; do
  out="$work/msvc-cmake-$driver"
  mareth="$sdk/stand-in/LibMareth.dll" mareth_option=()
  if [ "$driver" = gnu ]; then
    mareth="$build/tests/host/LibMareth.dll" mareth_option=(-DVELMORA_LIBMARETH_DLL="$mareth")
  fi
  if cmake -S "$source/tests/windows/msvc_consumer" -B "$out" \
    -DCMAKE_TOOLCHAIN_FILE="$source/tests/windows/msvc_consumer/toolchain.cmake" -DVELMORA_MSVC_TARGET="$msvc_target" \
    -DVELMORA_MSVC_DRIVER="$driver" -DCMAKE_BUILD_TYPE=Release -DVelmora_DIR="$sdk/lib/cmake/Velmora" \
    "${mareth_option[@]}" -DHOST_SOURCE="$source/tests/windows/abi_host.c" -DKERNEL32_LIB="$kernel32" >"$out.log" 2>&1 &&
    cmake --build "$out" >>"$out.log" 2>&1; then
    same_dlls "$out" "$sdk/bin/Velmora.dll" "$mareth" ||
      fail "the MSVC-ABI host's ($driver driver) TARGET_RUNTIME_DLLS copied: $(cd "$out" && ls -- *.dll | tr '\n' ' ')"
    cp "$build/tests/host/LibMareth.dll" "$out/"
    (cd "$out" && "$emulator" host.exe) >"$out-run.log" || true
    grep -q "all checks held" "$out-run.log" || fail "the MSVC-ABI host ($driver driver) built through find_package(Velmora)"
  else
    cat "$out.log"
    fail "the MSVC-ABI host ($driver driver) does not build through find_package(Velmora)"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the SDK failed"
  exit 1
fi
echo "the SDK holds"
