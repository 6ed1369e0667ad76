#!/usr/bin/env bash
# The NuGet packages as a .NET developer takes them: packed by scripts/lib/release-nuget.sh from
# this build (linux-x64: the built library and the stand-in), checked for layout and metadata,
# then unpacked as a restore lays them out (packages/ID/VERSION/). A mono host compiled against
# lib/net462/Velmora.Net.dll alone (the assembly mono and .NET Framework take), in an output
# folder as a build makes it (the assembly beside the program, the runtimes/linux-x64/native
# files beside them, no configuration file),
# runs through check_binding.sh; and two plugin assemblies built against the one Velmora.Net.dll
# run in one host on threads at once.
#   nuget_test.sh SOURCE_DIR VELMORA RUNTIME_DIR FAILING_DIR
set -uo pipefail
source_dir="$1" velmora="$2" runtime="$3" failing="$4"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in dotnet mcs mono xmllint unzip file; do
  command -v "$tool" >/dev/null ||
    { echo "SKIPPED: $tool is not installed (the .NET SDK; Debian: mono-mcs mono-runtime libxml2-utils unzip file)"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
version=$(bash "$source_dir/scripts/lib/version.sh" "$source_dir")
nuget="$source_dir/scripts/lib/release-nuget.sh"

bash "$nuget" pack "$source_dir" "$version" 1700000000 "$work/dist" \
  "linux-x64:$runtime/libVelmora.so.1:$runtime/libMareth.so.1" || { echo "FAILED: packing"; exit 1; }
bash "$nuget" check "$work/dist" "$version" linux-x64 || { echo "FAILED: the packages' layout or metadata"; exit 1; }
bash "$nuget" pack "$source_dir" "$version" 1700000000 "$work/again" \
  "linux-x64:$runtime/libVelmora.so.1:$runtime/libMareth.so.1" >/dev/null || { echo "FAILED: packing again"; exit 1; }
for package in "$work/dist"/*.nupkg; do
  cmp -s "$package" "$work/again/$(basename "$package")" || { echo "FAILED: $(basename "$package") differs when packed again"; exit 1; }
done

# As a restore unpacks them.
for id in Velmora.Net Velmora.LibMareth.StandIn; do
  folder="$work/packages/${id,,}/$version"
  mkdir -p "$folder" && unzip -q "$work/dist/$id.$version.nupkg" -d "$folder"
done
package="$work/packages/velmora.net/$version"
assembly="$package/lib/net462/Velmora.Net.dll"

# The check program against the package's assembly, every warning an error.
mcs -warnaserror -r:"$assembly" -out:"$work/DotNetCheck.exe" "$here/DotNetCheck.cs" || { echo "FAILED: mcs against the package"; exit 1; }
# An output folder for each library: the real one from the package, and the one that fails on demand
# under the package's file name. libMareth.so.1 comes from the system's search path, as on a
# machine with the device identity package (here: LD_LIBRARY_PATH, the stand-in's folder).
for kind in real failing; do
  mkdir -p "$work/out-$kind"
  cp "$work/DotNetCheck.exe" "$assembly" "$work/out-$kind/"
done
cp "$package/runtimes/linux-x64/native/libVelmora.so" "$work/out-real/"
cp "$failing/libVelmora.so.1" "$work/out-failing/libVelmora.so"
ls "$work/out-real"/*.config >/dev/null 2>&1 && { echo "FAILED: a configuration file in the output folder"; exit 1; }
standin="$work/packages/velmora.libmareth.standin/$version/runtimes/linux-x64/native"
# check_binding.sh gives each run LD_LIBRARY_PATH=its folder: the runs find libMareth.so.1 there.
cp "$standin/libMareth.so.1" "$work/out-real/"
VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$work/out-real" "$work/out-failing" mono "@DIR@/DotNetCheck.exe" ||
  { echo "FAILED: the host built against the package"; exit 1; }

# Two plugins against the one assembly (no copy of the binding compiled into either).
for n in $(seq 0 60); do head -c $((n * 7 % 600)) /dev/zero | tr '\0' q; [ $((n % 3)) -eq 0 ] && printf 'é'; echo; done \
  >"$work/texts"
mkdir -p "$work/plugins"
cp "$assembly" "$package/runtimes/linux-x64/native/libVelmora.so" "$work/plugins/"
for p in 0 1; do
  mcs -warnaserror -target:library -define:SHARED_ASSEMBLY -r:"$assembly" -out:"$work/plugins/TwoCopiesPlugin$p.dll" "$here/TwoCopiesPlugin.cs" ||
    { echo "FAILED: mcs, plugin $p"; exit 1; }
  "$velmora" encode --batch --user "plugin $p" -i "$work/texts" >"$work/ciphertexts$p" || { echo "FAILED: velmora encode"; exit 1; }
done
mcs -warnaserror -out:"$work/TwoCopiesCheck.exe" "$here/TwoCopiesCheck.cs" || { echo "FAILED: mcs, the plugin host"; exit 1; }
LD_LIBRARY_PATH="$standin" mono "$work/TwoCopiesCheck.exe" "$work/plugins/TwoCopiesPlugin0.dll" "$work/plugins/TwoCopiesPlugin1.dll" \
  "$work/texts" "$work/ciphertexts0" "$work/ciphertexts1" 20000 || { echo "FAILED: two plugins on the package's assembly"; exit 1; }
echo "all passed: the packages hold, and mono hosts built against Velmora.Net.dll run against its linux-x64 files"
