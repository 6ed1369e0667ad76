#!/usr/bin/env bash
# The package on Windows as a .NET developer ships it: packed by scripts/lib/release-nuget.sh
# with this build's DLLs for RID alone, referenced by a program of the SDK's runtime (consumer/)
# from a folder of the packages, published self-contained for RID (the runtime pack comes from
# the configured NuGet source: the test is skipped where that has none) and run under wine
# beside the package's own Velmora.dll and the stand-in's LibMareth.dll; its ciphertexts must be
# the command-line host's. Wine's mscoree stays enabled for the program (the runtime loads its
# assemblies as images through it; disabled, as the other wine tests have it, each fails with
# "Module not found"). Skipped without the .NET SDK.
#   nuget_wine_test.sh SOURCE_DIR WINE_RUN VELMORA_EXE VELMORA_DLL LIBMARETH_DLL RID
set -uo pipefail
source_dir="$1" wine_run="$2" velmora="$3" dll="$4" mareth="$5" rid="$6"
command -v dotnet >/dev/null || { echo "SKIPPED: dotnet is not installed (the .NET SDK 8 or later)"; exit 77; }
work="$(mktemp -d)"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# A version of this run's own: the restore keeps packages in the shared folder (with the runtime
# pack), where no earlier run's package of the same version may stand in for this one's.
version="$(bash "$source_dir/scripts/lib/version.sh" "$source_dir")-wine.$$.$(date +%s)"
global=$(dotnet nuget locals global-packages --list | sed -n 's/^global-packages: //p')
cleanup() {
  rm -rf "$work"
  [ -n "$global" ] && rm -rf "${global%/}/velmora.net/$version" "${global%/}/velmora.libmareth.standin/$version"
}
trap cleanup EXIT

bash "$source_dir/scripts/lib/release-nuget.sh" pack "$source_dir" "$version" 1700000000 "$work/feed" "$rid:$dll:$mareth" &&
  bash "$source_dir/scripts/lib/release-nuget.sh" check "$work/feed" "$version" "$rid" || { echo "FAILED: packing"; exit 1; }
cp -r "$source_dir/tests/bindings/consumer" "$work/app"
if ! dotnet restore "$work/app/Consumer.csproj" --nologo -r "$rid" "-p:VelmoraVersion=$version" \
  "-p:RestoreAdditionalProjectSources=$work/feed" -p:DisableTransitiveFrameworkReferenceDownloads=true >"$work/log" 2>&1; then
  if grep -q "NU1101.*Microsoft.NETCore.App.\(Runtime\|Host\).$rid" "$work/log"; then
    echo "SKIPPED: no runtime pack for $rid from the configured NuGet source:"; grep NU1101 "$work/log"; exit 77
  fi
  cat "$work/log"; echo "FAILED: restore"; exit 1
fi
dotnet publish "$work/app/Consumer.csproj" --nologo -v:quiet --no-restore -r "$rid" --self-contained "-p:VelmoraVersion=$version" \
  -p:DisableTransitiveFrameworkReferenceDownloads=true -o "$work/out" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: publish"; exit 1; }
for file in Consumer.exe Velmora.Net.dll; do
  [ -f "$work/out/$file" ] || { echo "FAILED: the published program has no $file"; exit 1; }
done
cmp -s "$work/out/Velmora.dll" "$dll" || { echo "FAILED: the published Velmora.dll is not the package's"; exit 1; }
cmp -s "$work/out/LibMareth.dll" "$mareth" || { echo "FAILED: the published LibMareth.dll is not the stand-in's"; exit 1; }

user="alice"
texts=("Hello, Velmora!" "sixteen bytes!!!" "$(head -c 4096 /dev/zero | tr '\0' z)")
# DOTNET_ROOT unset: the program is its own runtime (a host's dotnet on Z: is never taken instead).
got=$(cd "$work/out" && env -u DOTNET_ROOT LC_ALL=C.UTF-8 WINEDLLOVERRIDES="mshtml=" "$wine_run" Consumer.exe "$user" "${texts[@]}" 2>"$work/wine.log" | tr -d '\r') ||
  { sed -n '1,20p' "$work/wine.log"; echo "FAILED: the published program under wine"; exit 1; }
expected=$(for text in "${texts[@]}"; do
  (cd "$(dirname "$velmora")" && LC_ALL=C.UTF-8 "$wine_run" "$(basename "$velmora")" encode --user "$user" "$text" | tr -d '\r')
done) || { echo "FAILED: velmora.exe encode"; exit 1; }
[ -n "$got" ] && [ "$got" = "$expected" ] ||
  { echo "FAILED: the program's ciphertexts differ from velmora.exe's:"; diff <(echo "$got") <(echo "$expected"); exit 1; }
echo "the self-contained $rid program on the package ran under wine: ${#texts[@]} ciphertexts as velmora.exe's"
