#!/usr/bin/env bash
# The Pascal unit and its check program built for 32-bit Windows, in objfpc and delphi mode,
# with warnings, notes and hints as errors: the program must be a PE32 console program that
# imports the key functions from Velmora.dll. Debian ships no Free Pascal units for Windows,
# so the cross compiler and the units the check needs are built here from Debian's Free Pascal
# sources (fpc-source), once, into CACHE_DIR. In the win32 build, the program then runs under
# wine through check_binding.sh, beside the built DLL and beside one that fails on demand.
#   pascal_win32_test.sh SOURCE_DIR CACHE_DIR [WINE_RUN VELMORA_EXE VELMORA_DLL MARETH_DLL FAILING_DLL]
set -uo pipefail
source_dir="$1" cache="$2"
here="$(cd "$(dirname "$0")" && pwd)"
command -v fpc >/dev/null || { echo "SKIPPED: fpc is not installed (Debian: fp-compiler)"; exit 77; }
version=$(fpc -iV)
sources="/usr/share/fpcsrc/$version"
messages="$(dirname "$(readlink -f "$(fpc -PB)")")/msg/errore.msg"
[ -d "$sources/compiler" ] && [ -d "$sources/rtl/win32" ] && [ -d "$sources/packages/fcl-base" ] ||
  { echo "SKIPPED: the Free Pascal $version sources are not installed (Debian: fpc-source)"; exit 77; }
[ -f "$messages" ] || { echo "SKIPPED: no $messages"; exit 77; }
command -v objdump >/dev/null || { echo "SKIPPED: objdump is not installed (Debian: binutils)"; exit 77; }
compiler="$cache/ppcross386"
units="$cache/units"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each step's output goes to the log, shown if one fails.
build() {
  local rtl="$sources/rtl" dir search=()
  rm -rf "$cache" && mkdir -p "$cache/compiler" "$cache/compiler-units" "$units" || return 1
  cp -r "$sources/compiler/." "$cache/compiler/" || return 1
  cd "$cache/compiler" || return 1
  fpc -FE. utils/msg2inc.pp >"$cache/log" 2>&1 || return 1
  ./msg2inc "$messages" msg msg >>"$cache/log" 2>&1 || return 1
  fpc -di386 -Fux86 -Fui386 -Fusystems -Fii386 -Fix86 -Fiinc "-FU$cache/compiler-units" -O2 "-o$compiler.new" pp.pas \
    >>"$cache/log" 2>&1 || return 1
  for dir in win32 win win/wininc objpas objpas/sysutils objpas/classes inc i386; do
    search+=("-Fu$rtl/$dir" "-Fi$rtl/$dir")
  done
  search+=("-Fu$sources/packages/fcl-base/src" "-Fi$sources/packages/fcl-base/src")
  cd "$rtl/win32" || return 1
  "$compiler.new" -n -Twin32 -Pi386 -Us -Sg "-FE$units" "-Fi$rtl/inc" "-Fi$rtl/i386" "-Fi$rtl/win" system.pp \
    >>"$cache/log" 2>&1 || return 1
  printf 'program units;\nuses Classes, SysUtils, SyncObjs;\nbegin\nend.\n' >"$cache/units.pas"
  "$compiler.new" -n -Twin32 -Pi386 -Mobjfpc "-Fu$units" "-FU$units" "${search[@]}" "-o$cache/units.exe" \
    "$cache/units.pas" >>"$cache/log" 2>&1 || return 1
  mv "$compiler.new" "$compiler"
}
if [ ! -x "$compiler" ]; then
  echo "building the i386-win32 cross compiler and units from $sources"
  (build) || { tail -20 "$cache/log"; echo "FAILED: building the cross compiler"; exit 1; }
fi

for mode in objfpc delphi; do
  mkdir -p "$work/$mode"
  "$compiler" -n -Twin32 -Pi386 "-M$mode" -Sewnh -vewnh "-Fu$units" "-FU$work/$mode" "-Fu$source_dir/bindings/pascal" \
    "-o$work/$mode/pascal_check.exe" "$here/pascal_check.pas" >"$work/log" 2>&1 ||
    { cat "$work/log"; echo "FAILED: the unit for i386-win32 in mode $mode"; exit 1; }
  program="$work/$mode/pascal_check.exe"
  objdump -f "$program" | grep -q 'file format pei-i386' || { echo "FAILED: $mode: not a PE32 program"; exit 1; }
  imports=$(objdump -p "$program" | awk '/DLL Name:/ { dll = $3 } dll == "Velmora.dll" && /KVX_/ { print $NF }' | sort | tr '\n' ' ')
  [ "$imports" = "KVX_CreateKey KVX_DecodeWithKey KVX_DestroyKey KVX_EncodeWithKey KVX_GetVersion " ] ||
    { echo "FAILED: $mode: the program imports from Velmora.dll: $imports"; exit 1; }
  echo "mode $mode: a PE32 program importing the key functions from Velmora.dll"
done

# VELMORA_DYNAMIC: the same program imports nothing from Velmora.dll, which it loads at first use.
mkdir -p "$work/dynamic"
# (dynlibs, which the cached units lack, compiled from the sources beside the program.)
"$compiler" -n -Twin32 -Pi386 -Mobjfpc -dVELMORA_DYNAMIC -Sewnh -vewnh "-Fu$units" "-FU$work/dynamic" \
  "-Fu$sources/rtl/inc" "-Fi$sources/rtl/win" \
  "-Fu$source_dir/bindings/pascal" "-o$work/dynamic/pascal_check.exe" "$here/pascal_check.pas" >"$work/log" 2>&1 ||
  { cat "$work/log"; echo "FAILED: the unit for i386-win32 with VELMORA_DYNAMIC"; exit 1; }
dlls=$(objdump -p "$work/dynamic/pascal_check.exe" | sed -n 's/.*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
case " $dlls" in
  *" velmora.dll "*) echo "FAILED: with VELMORA_DYNAMIC the program still imports Velmora.dll: $dlls"; exit 1 ;;
esac
echo "VELMORA_DYNAMIC: a PE32 program that imports only $dlls"

[ "$#" -ge 7 ] || exit 0
wine_run="$3" velmora_exe="$4" velmora_dll="$5" mareth_dll="$6" failing_dll="$7"
mkdir -p "$work/real" "$work/failing"
cp "$work/objfpc/pascal_check.exe" "$velmora_dll" "$mareth_dll" "$work/real/"
cp "$work/objfpc/pascal_check.exe" "$work/failing/" && cp "$failing_dll" "$work/failing/Velmora.dll"
# The program reads its arguments in the ANSI code page: an ASCII user text passes unchanged.
VELMORA_CHECK_USER="windows user" VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$wine_run $velmora_exe" "$work/real" "$work/failing" \
  "$wine_run" "@DIR@/pascal_check.exe" || { echo "FAILED: the Pascal unit under wine"; exit 1; }
mkdir -p "$work/dynamic-real" "$work/dynamic-failing"
cp "$work/dynamic/pascal_check.exe" "$velmora_dll" "$mareth_dll" "$work/dynamic-real/"
cp "$work/dynamic/pascal_check.exe" "$work/dynamic-failing/" && cp "$failing_dll" "$work/dynamic-failing/Velmora.dll"
VELMORA_CHECK_USER="windows user" VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$wine_run $velmora_exe" "$work/dynamic-real" \
  "$work/dynamic-failing" "$wine_run" "@DIR@/pascal_check.exe" || { echo "FAILED: the Pascal unit under wine, VELMORA_DYNAMIC"; exit 1; }
# Literals of a UTF-8 source: without a codepage directive or byte-order mark, velmora_utf8.inc
# refuses the compile (the unit would take them as ANSI); with either, the program gives the
# command-line host's ciphertext of 'Grüße, world' (14 bytes) under the user text 'Jürgen'.
codepage() {
  "$compiler" -n -Twin32 -Pi386 -Mobjfpc -dVELMORA_DYNAMIC -Sewnh -vewnh "-Fu$units" "-FU$work/dynamic" \
    "-Fu$sources/rtl/inc" "-Fi$sources/rtl/win" "-Fu$source_dir/bindings/pascal" "-Fi$source_dir/bindings/pascal" \
    "-o$work/dynamic-real/pascal_codepage.exe" "$@" >"$work/log" 2>&1
}
codepage "$here/pascal_codepage.pas" && { echo "FAILED: pascal_codepage.pas without a codepage directive compiled"; exit 1; }
grep -q 'Fatal: User defined: velmora_utf8.inc: this source is read in the ANSI code page' "$work/log" ||
  { cat "$work/log"; echo "FAILED: pascal_codepage.pas without a codepage directive: not refused by velmora_utf8.inc"; exit 1; }
expected=$($wine_run "$velmora_exe" encode --user 'Jürgen' 'Grüße, world' | tr -d '\r')
{ printf '\xef\xbb\xbf'; cat "$here/pascal_codepage.pas"; } >"$work/pascal_codepage_bom.pas"
for source in directive byte-order-mark; do
  if [ "$source" = directive ]; then codepage -Fcutf8 "$here/pascal_codepage.pas"; else codepage "$work/pascal_codepage_bom.pas"; fi ||
    { cat "$work/log"; echo "FAILED: pascal_codepage.pas for i386-win32 ($source)"; exit 1; }
  got=$($wine_run "$work/dynamic-real/pascal_codepage.exe" | tr -d '\r' | paste -sd' ')
  [ "$got" = "started $expected 14 $expected 14" ] ||
    { echo "FAILED: 'Grüße, world' from a UTF-8 source ($source): '$got', expected 'started $expected 14 $expected 14'"; exit 1; }
done
echo "the Pascal unit under wine: passed"
