#!/usr/bin/env bash
# The packages as a .NET developer meets them: packed by scripts/lib/release-nuget.sh from this
# build (linux-x64), put in a folder that is the only package source, and referenced by a
# program of the SDK's own runtime (consumer/) with PackageReference, as a project does. Its
# output folder must hold both native files where the runtime looks for them, and the program
# run there with no LD_LIBRARY_PATH (libVelmora.so finds libMareth.so.1 beside it) must give
# the command-line host's ciphertexts. Skipped without the .NET SDK.
#   nuget_consumer_test.sh SOURCE_DIR VELMORA RUNTIME_DIR
set -uo pipefail
source_dir="$1" velmora="$2" runtime="$3"
command -v dotnet >/dev/null || { echo "SKIPPED: dotnet is not installed (the .NET SDK 8 or later)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
version=$(bash "$source_dir/scripts/lib/version.sh" "$source_dir")

bash "$source_dir/scripts/lib/release-nuget.sh" pack "$source_dir" "$version" 1700000000 "$work/feed" \
  "linux-x64:$runtime/libVelmora.so.1:$runtime/libMareth.so.1" || { echo "FAILED: packing"; exit 1; }
cp -r "$source_dir/tests/bindings/consumer" "$work/app"
# Packages from the folder alone, into a folder of this run's (never a cached copy of the same version).
dotnet restore "$work/app/Consumer.csproj" --nologo -v:quiet "-p:VelmoraVersion=$version" \
  --source "$work/feed" --packages "$work/packages" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: restore"; exit 1; }
dotnet build "$work/app/Consumer.csproj" --nologo -v:quiet --no-restore "-p:VelmoraVersion=$version" -o "$work/out" \
  >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: build"; exit 1; }
for file in runtimes/linux-x64/native/libVelmora.so runtimes/linux-x64/native/libMareth.so.1 Velmora.Net.dll; do
  [ -f "$work/out/$file" ] || { echo "FAILED: the build's output has no $file"; ls -R "$work/out"; exit 1; }
done

user="Jürgen ключ 鍵"
texts=("Hello, Velmora!" "" "Grüße, ça va? Ωμέγα 日本語 🙂" "sixteen bytes!!!" "$(head -c 4096 /dev/zero | tr '\0' z)")
got=$(cd "$work/out" && env -u LD_LIBRARY_PATH dotnet Consumer.dll "$user" "${texts[@]}") ||
  { echo "FAILED: the program on the package"; exit 1; }
expected=$(for text in "${texts[@]}"; do printf '%s\n' "$text"; done | "$velmora" encode --batch --user "$user") ||
  { echo "FAILED: velmora encode"; exit 1; }
[ "$got" = "$expected" ] || { echo "FAILED: the program's ciphertexts differ from the command-line host's:"; diff <(echo "$got") <(echo "$expected"); exit 1; }
echo "the program on the packages from a folder ran with no LD_LIBRARY_PATH: ${#texts[@]} ciphertexts as the command line's"
