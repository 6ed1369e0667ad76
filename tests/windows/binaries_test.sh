#!/usr/bin/env bash
# The shipped Windows binaries as loaders and binary scanners see them: ASLR with relocations,
# DEP, NO_SEH on x86 and high-entropy ASLR on x64, Windows Vista as the oldest system, the
# commit's time stamp, a stack protector, no build folder inside, and an import list of only
# what the code uses (none of the thread-suspending functions of winpthreads, no thread-local
# storage slot taken by the DLLs).
#   binaries_test.sh OBJDUMP BITS EPOCH SOURCE_DIR BUILD_DIR BINARY...
set -euo pipefail
objdump="$1" bits="$2" epoch="$3" source="$4" build="$5"
shift 5
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

for binary in "$@"; do
  name=$(basename "$binary")
  headers=$("$objdump" -p "$binary")
  field() { sed -n "s/^$1[[:space:]]\+//p" <<<"$headers" | head -1; }

  flags=$((16#$(field DllCharacteristics)))
  wanted=$((0x40 | 0x100))  # DYNAMIC_BASE, NX_COMPAT
  if [ "$bits" = 32 ]; then wanted=$((wanted | 0x400)); else wanted=$((wanted | 0x20)); fi  # NO_SEH, HIGH_ENTROPY_VA
  [ $((flags & wanted)) -eq "$wanted" ] || fail "$name: DllCharacteristics $(field DllCharacteristics), wanted bits $(printf %x $wanted)"
  sections=$("$objdump" -h "$binary")
  grep -q '\.reloc' <<<"$sections" || fail "$name has no relocations, which ASLR needs"

  for version in MajorOSystemVersion MajorSubsystemVersion; do
    [ "$(field $version)" = 6 ] || fail "$name: $version is $(field $version), not 6 (Windows Vista)"
  done
  stamp=$(sed -n 's/^Time\/Date[[:space:]]\+//p' <<<"$headers" | head -1)
  [ "$stamp" = "$(LC_ALL=C TZ=UTC date -u -d "@$epoch" '+%a %b %e %H:%M:%S %Y')" ] ||
    fail "$name: time stamp $stamp, not the commit's ($epoch)"

  imports=$(sed -n '/^[[:space:]]*DLL Name:/,/^$/p' <<<"$headers" | awk 'NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $3}')
  for unwanted in SuspendThread ResumeThread GetThreadContext SetThreadContext OpenProcess DuplicateHandle \
    SetProcessAffinityMask; do
    grep -qx "$unwanted" <<<"$imports" && fail "$name imports $unwanted"
  done
  if [[ "$name" == *.dll ]]; then
    grep -qx TlsAlloc <<<"$imports" && fail "$name imports TlsAlloc: a slot each load, lost at each unload"
  fi
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
      KERNEL32.dll | msvcrt.dll | ADVAPI32.dll | LibMareth.dll) ;;
      SHELL32.dll) [[ "$name" == *.exe ]] || fail "$name imports $dll" ;;
      *) fail "$name imports $dll" ;;
    esac
  done

  symbols=$("$objdump" -t "$binary.debug")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  for folder in "$source" "$build"; do
    grep -qaF "$folder" "$binary" "$binary.debug" && fail "$name or its debug file names the folder $folder"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the binaries failed"
  exit 1
fi
echo "the binaries hold: $*"
