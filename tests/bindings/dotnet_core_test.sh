#!/usr/bin/env bash
# The .NET binding's tests on .NET itself (tests/bindings/dotnet, xunit on the SDK's runtime,
# linux-x64): the project builds against the binding's project (its net8.0 assembly), its
# packages come from the machine's fixed folder where it has them, and it runs against this
# build's libVelmora.so.1 beside the tests' stand-in device identity library (the one whose
# identifier a test may set), found as a host's machine finds them: by the system's loader, here
# through LD_LIBRARY_PATH; the library that fails on demand is loaded by path into a copy of the
# binding of its own. Skipped without the .NET SDK.
#   dotnet_core_test.sh SOURCE_DIR LIBRARY STUB FAILING_LIBRARY
set -uo pipefail
source_dir="$1" library="$2" stub="$3" failing="$4"
command -v dotnet >/dev/null || { echo "SKIPPED: dotnet is not installed (the .NET SDK 8 or later)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# The machine's fixed folder of packages (xunit, the test SDK), beside the configured sources.
sources=()
[ -d /opt/nuget/packages ] && sources=("-p:RestoreAdditionalProjectSources=/opt/nuget/packages")

mkdir "$work/lib"
cp "$library" "$work/lib/libVelmora.so.1"
cp "$stub" "$work/lib/libMareth.so.1"
# Everything the build writes goes under the work folder, never into the sources.
dotnet build "$source_dir/tests/bindings/dotnet/Velmora.Net.Tests.csproj" --nologo -v:quiet \
  --artifacts-path "$work/artifacts" "${sources[@]}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; echo "FAILED: dotnet build"; exit 1; }
# run NAME FILTER [VARIABLE=VALUE...]: one run of the tests FILTER selects, in a process of its own
# (the library reads the device identifier once a process).
run() {
  local name="$1" filter="$2"
  shift 2
  echo "=== $name"
  env LD_LIBRARY_PATH="$work/lib" VELMORA_FAILING_LIBRARY="$(realpath "$failing")" LC_ALL=C.UTF-8 "$@" \
    dotnet test "$source_dir/tests/bindings/dotnet/Velmora.Net.Tests.csproj" --no-build --nologo \
    --artifacts-path "$work/artifacts" --filter "$filter" --logger "console;verbosity=normal" >"$work/run.log" 2>&1
  local status=$?
  cat "$work/run.log"
  [ "$status" -eq 0 ] || { echo "FAILED: the tests on .NET, $name"; exit 1; }
  # A filter that matches nothing passes too: every run must have run something.
  grep -qE '^ +Passed: +[1-9]' "$work/run.log" || { echo "FAILED: $name ran no test"; exit 1; }
}
run "every test, on the format's worked example's identifier" "Category!=NoDevice"
# The model's cases on identifiers of other lengths: one character, a machine-id, 200 characters.
for device in M 0123456789abcdef0123456789abcdef "$(head -c 200 /dev/zero | tr '\0' d)"; do
  run "the model's cases, an identifier of ${#device} character(s)" "FullyQualifiedName~ModelTests" "VELMORA_TEST_DEVICE=$device"
done
run "a machine without an identifier" "Category=NoDevice" VELMORA_TEST_DEVICE_RESULT=1
