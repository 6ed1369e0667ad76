#!/usr/bin/env bash
# The .NET binding under mono: built by mcs with warnings as errors, run through
# check_binding.sh against the runtime files alone (libVelmora.so.1, found through the dllmap of
# the binding's App.config); without that configuration, the message that says what to do; its
# .NET 6 library resolver, built and run against a stand-in NativeLibrary; two plugin assemblies
# that each compile the binding in, in one mono host, on threads at once; and the same source
# built for 32-bit Windows (mcs's output runs on any platform, but there is no runtime here
# to run a Windows program of it).
#   dotnet_test.sh SOURCE_DIR VELMORA RUNTIME_DIR FAILING_DIR
set -uo pipefail
source_dir="$1" velmora="$2" runtime="$3" failing="$4"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in mcs mono; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (Debian: mono-mcs mono-runtime)"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
binding="$source_dir/bindings/dotnet/Velmora.cs"

mcs -warnaserror -out:"$work/DotNetCheck.exe" "$binding" "$here/DotNetCheck.cs" || { echo "FAILED: mcs"; exit 1; }
cp "$source_dir/bindings/dotnet/App.config" "$work/DotNetCheck.exe.config"
VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" mono "$work/DotNetCheck.exe" || exit 1

# Texts of varied length (up to 600 bytes, non-ASCII among them), and each plugin's ciphertexts
# of them by the command-line host.
for n in $(seq 0 60); do head -c $((n * 7 % 600)) /dev/zero | tr '\0' q; [ $((n % 3)) -eq 0 ] && printf 'é'; echo; done \
  >"$work/texts"
for p in 0 1; do
  mcs -warnaserror -target:library -out:"$work/TwoCopiesPlugin$p.dll" "$binding" "$here/TwoCopiesPlugin.cs" ||
    { echo "FAILED: mcs, plugin $p"; exit 1; }
  cp "$source_dir/bindings/dotnet/App.config" "$work/TwoCopiesPlugin$p.dll.config"
  "$velmora" encode --batch --user "plugin $p" -i "$work/texts" >"$work/ciphertexts$p" || { echo "FAILED: velmora encode"; exit 1; }
done
mcs -warnaserror -out:"$work/TwoCopiesCheck.exe" "$here/TwoCopiesCheck.cs" || { echo "FAILED: mcs, the two-copies host"; exit 1; }
LD_LIBRARY_PATH="$runtime" mono "$work/TwoCopiesCheck.exe" "$work/TwoCopiesPlugin0.dll" "$work/TwoCopiesPlugin1.dll" \
  "$work/texts" "$work/ciphertexts0" "$work/ciphertexts1" 20000 || { echo "FAILED: two copies of the binding"; exit 1; }

mkdir "$work/bare" && cp "$work/DotNetCheck.exe" "$work/bare/"
message=$(LD_LIBRARY_PATH="$runtime" mono "$work/bare/DotNetCheck.exe" fail 2>&1)
case "$message" in
  *DllNotFoundException*"App.config"*) ;;
  *) echo "FAILED: without the dllmap, the message does not say what to do: $message"; exit 1 ;;
esac

mcs -warnaserror -define:NETCOREAPP3_0_OR_GREATER -out:"$work/ResolverCheck.exe" "$binding" "$here/ResolverCheck.cs" ||
  { echo "FAILED: mcs, the .NET 6 resolver"; exit 1; }
LD_LIBRARY_PATH="$runtime" mono "$work/ResolverCheck.exe" || exit 1

mcs -warnaserror -platform:x86 -target:library -out:"$work/VelmoraBinding-x86.dll" "$binding" ||
  { echo "FAILED: mcs for 32-bit Windows"; exit 1; }
echo "all passed; built for 32-bit Windows too (not run: no .NET runtime for Windows programs here)"
