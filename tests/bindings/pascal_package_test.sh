#!/usr/bin/env bash
# The Pascal packages and the unit's two promises beyond its calls:
# - laz_velmora.lpk built by lazbuild (in a copy of bindings/pascal, with a configuration folder
#   of its own), and a program built against the unit it compiled; VelmoraPackage.dpk (no
#   Delphi here) holds the unit and needs only rtl;
# - laz_velmora.lpk built by an ordinary user from a copy it cannot write, as installed in
#   /usr/share/velmora/bindings/pascal: lazbuild leaves the copy as it is and compiles into the
#   user's Lazarus configuration folder;
# - literals of a UTF-8 source without a codepage directive: pascal_codepage.pas, in objfpc and
#   delphi mode, linked and loading the library at first use (VELMORA_DYNAMIC), must give the
#   command-line host's ciphertext of 'Grüße, world' (14 bytes) under the user text 'Jürgen';
# - the dynamic mode without the library: the program starts, and the EVelmoraNotLoaded says
#   which file it looked for and where;
# - a text whose conversion to UTF-8 loses characters is refused.
#   pascal_package_test.sh SOURCE_DIR LINK_DIR VELMORA RUNTIME_DIR
set -uo pipefail
source_dir="$1" link="$2" velmora="$3" runtime="$4"
here="$(cd "$(dirname "$0")" && pwd)"
command -v fpc >/dev/null || { echo "SKIPPED: fpc is not installed (Debian: fp-compiler)"; exit 77; }
command -v lazbuild >/dev/null || { echo "SKIPPED: lazbuild is not installed (Debian: lazarus)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cp -r "$source_dir/bindings/pascal" "$work/pkg"
lazbuild --primary-config-path="$work/lazarus" "$work/pkg/laz_velmora.lpk" >"$work/lazbuild.log" 2>&1 ||
  { cat "$work/lazbuild.log"; echo "FAILED: lazbuild laz_velmora.lpk"; exit 1; }
units=$(dirname "$(find "$work/pkg/lib" -iname velmora.ppu | head -n 1)")
[ -f "$units/velmora.ppu" ] || [ -f "$units/Velmora.ppu" ] || { echo "FAILED: lazbuild compiled no unit Velmora"; exit 1; }
# The package's main unit as lazbuild writes it: it is shipped, since a copy that cannot be
# written cannot be given one, and a build must find it as it is.
cmp -s "$work/pkg/laz_velmora.pas" "$source_dir/bindings/pascal/laz_velmora.pas" ||
  fail "lazbuild wrote another laz_velmora.pas than bindings/pascal holds: $(diff "$source_dir/bindings/pascal/laz_velmora.pas" "$work/pkg/laz_velmora.pas" 2>&1)"

# An installed copy: root's, read-only to the user who builds it, with a home of its own (root
# becomes nobody; anyone else is kept out of the copy by its modes, which root would not be).
installed="$work/installed/pascal" home="$work/home"
mkdir -p "$installed" "$home"
cp "$source_dir/bindings/pascal/"* "$installed/"
chmod 755 "$work" "$work/installed"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$home"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
else
  chmod -R a-w "$work/installed"
  as_user=()
fi
before=$(cd "$installed" && ls -lR)
if env -i PATH="$PATH" HOME="$home" "${as_user[@]}" lazbuild "$installed/laz_velmora.lpk" >"$work/installed.log" 2>&1; then
  [ "$(cd "$installed" && ls -lR)" = "$before" ] || fail "lazbuild changed the installed copy: $(cd "$installed" && ls -lR)"
  find "$home" -iname velmora.ppu | grep -q . || fail "lazbuild on the installed copy compiled no unit Velmora under the user's home"
else
  cat "$work/installed.log"
  fail "lazbuild on a read-only installed laz_velmora.lpk as an ordinary user"
fi
chmod -R u+w "$work/installed"
grep -qE "^  Velmora in 'Velmora.pas';" "$source_dir/bindings/pascal/VelmoraPackage.dpk" &&
  grep -qE '^  rtl;' "$source_dir/bindings/pascal/VelmoraPackage.dpk" || fail "VelmoraPackage.dpk does not hold the unit on rtl"

"$velmora" device-id >/dev/null || { echo "FAILED: no device identifier for the host and the program to share"; exit 1; }
expected=$("$velmora" encode --user 'Jürgen' 'Grüße, world')
for build in objfpc:package delphi:package objfpc:dynamic delphi:dynamic; do
  mode="${build%%:*}" kind="${build#*:}"
  out="$work/$mode-$kind"
  mkdir -p "$out"
  if [ "$kind" = package ]; then
    options=("-Fu$units" "-Fi$source_dir/bindings/pascal" "-Fl$link")
  else
    options=(-dVELMORA_DYNAMIC "-Fu$source_dir/bindings/pascal" "-Fi$source_dir/bindings/pascal")
  fi
  fpc "-M$mode" -Sewnh -vewnh "-FU$out" "${options[@]}" "-o$out/pascal_codepage" "$here/pascal_codepage.pas" \
    >"$out/log" 2>&1 || { cat "$out/log"; fail "fpc -M$mode ($kind)"; continue; }
  got=$(LD_LIBRARY_PATH="$runtime" "$out/pascal_codepage" | paste -sd' ')
  [ "$got" = "started $expected 14 $expected 14" ] ||
    fail "$mode ($kind): 'Grüße, world' from a UTF-8 source without a codepage directive: '$got', expected 'started $expected 14 $expected 14'"
done

# A text marked with a code page whose conversion loses characters (US-ASCII, 20127, under the C
# locale, where cwstring turns 'é' into '?') is refused, not encrypted as '?'.
mkdir -p "$work/lossy"
cat >"$work/lossy/lossy.pas" <<'PAS'
program lossy;
{$MODE OBJFPC}{$H+}
uses cwstring, SysUtils, Velmora;
var
  Text: RawByteString;
  Ciphertext: UTF8String;
begin
  Text := #$C3#$A9;
  SetCodePage(Text, 20127, False);
  SetUserText('Jürgen');
  try
    Ciphertext := Encrypt(Text);
    WriteLn('encrypted: ', Ciphertext);
  except
    on E: EVelmoraRefused do WriteLn('refused: ', E.Message);
  end;
end.
PAS
fpc -Sewnh -vewnh -dVELMORA_DYNAMIC "-FU$work/lossy" "-Fu$source_dir/bindings/pascal" "-o$work/lossy/lossy" "$work/lossy/lossy.pas" \
  >"$work/lossy/log" 2>&1 || { cat "$work/lossy/log"; fail "fpc lossy.pas"; }
lossy=$(LC_ALL=C LANG=C LD_LIBRARY_PATH="$runtime" "$work/lossy/lossy")
case "$lossy" in
  "refused: Velmora: refused: the text is marked code page 20127, and its conversion to UTF-8 does not convert back"*) ;;
  *) fail "a text of code page 20127 that does not convert under LANG=C: $lossy" ;;
esac

mkdir -p "$work/empty"
missing=$(LD_LIBRARY_PATH="$work/empty" "$work/objfpc-dynamic/pascal_codepage")
status=$?
[ "$status" -eq 3 ] && [ "$(head -n 1 <<<"$missing")" = started ] ||
  fail "without the library the dynamic mode gave status $status: $missing"
case "$missing" in
  *"not loaded: Velmora: libVelmora.so.1 could not be loaded ("*"); looked where the system's loader looks: LD_LIBRARY_PATH ($work/empty)"*) ;;
  *) fail "the message without the library does not say what and where: $missing" ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "all passed: laz_velmora.lpk builds, literals are UTF-8 whatever the source says, a missing library is reported"
