#!/usr/bin/env bash
# The .NET binding as NuGet packages, packed by `dotnet pack` from bindings/dotnet (the SDK's
# project Velmora.Net.csproj and standin/Velmora.LibMareth.StandIn.csproj): deterministic builds
# and zip entries dated SOURCE_DATE_EPOCH, so that one commit gives the same bytes wherever it is
# checked out.
#   Velmora.Net.VERSION.nupkg                lib/netstandard2.0/, lib/net462/ (.NET Framework and
#                                             mono: on mscorlib alone) and lib/net8.0/ (generated
#                                             marshalling) Velmora.Net.dll, the binding, with its
#                                             XML documentation and nullable annotations;
#                                             runtimes/RID/native/ with the library (Velmora.dll,
#                                             or libVelmora.so on Linux, the name
#                                             DllImport("Velmora") looks for); README, licence, notices
#   Velmora.LibMareth.StandIn.VERSION.nupkg  the stand-in device identity library in
#                                             runtimes/RID/native/, a development dependency only
#
#   release-nuget.sh pack SOURCE_DIR VERSION EPOCH OUT_DIR RID:LIBRARY:STANDIN...
#       RID is win-x86, win-x64 or linux-x64; LIBRARY and STANDIN the files of that platform.
#   release-nuget.sh check DIR VERSION RID...
#       checks both packages in DIR: their files exactly, the nuspecs' metadata, the assembly's
#       name and documentation, and each native file's format and machine.
#   release-nuget.sh release SOURCE_DIR VERSION EPOCH WORK DIST
#       scripts/release's step: packs from the SDKs in WORK/sdk and the Debian packages in DIST.
#   release-nuget.sh check-release DIST VERSION
#       release-check.sh's step: checks the packages of DIST and prints their names.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
die() { echo "release-nuget: $*" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
main_id=Velmora.Net
standin_id=Velmora.LibMareth.StandIn

native_name() { # RID KIND(library|standin)
  case "$1:$2" in
    win-*:library) echo Velmora.dll ;;
    win-*:standin) echo LibMareth.dll ;;
    linux-*:library) echo libVelmora.so ;;
    linux-*:standin) echo libMareth.so.1 ;;
    *) die "no such platform: $1" ;;
  esac
}

# rid_property RID: the projects' property suffix for a platform.
rid_property() {
  case "$1" in
    win-x86) echo WinX86 ;;
    win-x64) echo WinX64 ;;
    linux-x64) echo LinuxX64 ;;
    *) die "no such platform: $1" ;;
  esac
}

pack() {
  local source="$1" version="$2" epoch="$3" out="$4"
  shift 4
  local entry rid library standin suffix main=() mareth=()
  command -v dotnet >/dev/null || die "dotnet is not installed (the .NET SDK 8 or later)"
  for entry in "$@"; do
    IFS=: read -r rid library standin <<<"$entry"
    suffix=$(rid_property "$rid")
    main+=("-p:Velmora$suffix=$(realpath "$library")")
    mareth+=("-p:Mareth$suffix=$(realpath "$standin")")
  done
  mkdir -p "$out"
  out=$(realpath "$out")
  # The build's own folders lie outside the sources (which may be read-only or in use by
  # another build); the symbols name them as /_/obj/ whatever they are.
  local common=(-c Release --nologo -v:quiet "-p:Version=$version" "-p:DeterministicTimestamp=$epoch" -o "$out")
  # The project's addresses from this checkout's debian/ (SOURCE_DIR may be an export without it).
  if [ -f "$root/debian/project-addresses" ]; then
    common+=("-p:RepositoryUrl=$(sed -n "s/^VCS_GIT='\(.*\)'$/\1/p" "$root/debian/project-addresses")"
      "-p:PackageProjectUrl=$(sed -n "s/^HOMEPAGE='\(.*\)'$/\1/p" "$root/debian/project-addresses")")
  fi
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  dotnet pack "$source/bindings/dotnet/Velmora.Net.csproj" "${common[@]}" \
    "-p:BaseIntermediateOutputPath=$tmp/obj/main/" "-p:BaseOutputPath=$tmp/bin/main/" "${main[@]}" >"$tmp/pack.log" 2>&1 ||
    { cat "$tmp/pack.log" >&2; die "dotnet pack failed: $main_id"; }
  dotnet pack "$source/bindings/dotnet/standin/Velmora.LibMareth.StandIn.csproj" "${common[@]}" \
    "-p:BaseIntermediateOutputPath=$tmp/obj/standin/" "-p:BaseOutputPath=$tmp/bin/standin/" "${mareth[@]}" >"$tmp/pack.log" 2>&1 ||
    { cat "$tmp/pack.log" >&2; die "dotnet pack failed: $standin_id"; }
}

# machine_of FILE: "pe-i386", "pe-x86-64" or "elf-x86-64".
machine_of() {
  local format
  format=$(file -b "$1")
  case "$format" in
    "PE32 executable (DLL)"*"Intel 80386"*) echo pe-i386 ;;
    "PE32+ executable (DLL)"*"x86-64"*) echo pe-x86-64 ;;
    "ELF 64-bit LSB shared object, x86-64"*) echo elf-x86-64 ;;
    *) echo "unknown ($format)" ;;
  esac
}

# field NAME[/@ATTRIBUTE]: the XPath of a metadata element whatever the nuspec's namespace.
field() {
  local name="${1%%/@*}"
  echo "*[local-name()='$name']${1#"$name"}"
}

check() {
  local dir="$1" version="$2"
  shift 2
  local work="$tmp/check" id rid expected listed spec value
  for id in "$main_id" "$standin_id"; do
    local package="$dir/$id.$version.nupkg"
    [ -f "$package" ] || die "no $id.$version.nupkg"
    expected=("[Content_Types].xml" "_rels/.rels" "$id.nuspec" README.md LICENSE THIRD-PARTY-NOTICES
      package/services/metadata/core-properties/PROPERTIES.psmdcp)
    if [ "$id" = "$main_id" ]; then
      for framework in netstandard2.0 net462 net8.0; do
        expected+=("lib/$framework/$main_id.dll" "lib/$framework/$main_id.xml")
      done
    fi
    for rid in "$@"; do
      expected+=("runtimes/$rid/native/$(native_name "$rid" "$([ "$id" = "$main_id" ] && echo library || echo standin)")")
    done
    # The core properties part under whatever name this NuGet gives it (one, in its folder).
    listed=$(unzip -Z1 "$package" | sed 's|^\(package/services/metadata/core-properties/\)[^/]*\.psmdcp$|\1PROPERTIES.psmdcp|' | sort)
    [ "$listed" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || die "$id.$version.nupkg does not hold exactly its files:
$(diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$listed") | sed -n 's/^< /  missing: /p; s/^> /  not its file: /p')"
    mkdir -p "$work/$id"
    unzip -q "$package" -d "$work/$id"
    spec="$work/$id/$id.nuspec"
    meta() { xmllint --xpath "string(/*[local-name()='package']/*[local-name()='metadata']/$1)" "$spec"; }
    for pair in "id|$id" "version|$version" "license/@type|expression" "license|Apache-2.0" "readme|README.md"; do
      value=$(meta "$(field "${pair%%|*}")")
      [ "$value" = "${pair#*|}" ] || die "$id.nuspec: ${pair%%|*} is '$value', not '${pair#*|}'"
    done
    [[ "$(meta "$(field repository/@url)")" == https://* ]] || die "$id.nuspec names no repository"
    value=$(meta "$(field developmentDependency)")
    if [ "$id" = "$standin_id" ]; then
      [ "$value" = true ] || die "$id is not marked as a development dependency"
    else
      [ -z "$value" ] || die "$id is marked as a development dependency"
    fi
    grep -q "Target=\"/$id.nuspec\"" "$work/$id/_rels/.rels" || die "$id: _rels/.rels does not name the nuspec"
    # The readme element is the newest thing either package uses: NuGet 5.10.
    value=$(xmllint --xpath "string(/*[local-name()='package']/*[local-name()='metadata']/@minClientVersion)" "$spec")
    [ "$value" = 5.10 ] || die "$id.nuspec: minClientVersion is '$value', not 5.10"
    for rid in "$@"; do
      local want
      case "$rid" in win-x86) want=pe-i386 ;; win-x64) want=pe-x86-64 ;; linux-x64) want=elf-x86-64 ;; esac
      for file in "$work/$id/runtimes/$rid/native/"*; do
        value=$(machine_of "$file")
        [ "$value" = "$want" ] || die "$id: ${file#"$work/$id/"} is $value, not $want"
      done
    done
  done
  # Each framework's assembly: its own name (never the native library's), and documentation of
  # every type; a dependency group of its own, with nothing in it.
  local framework assembly docs groups
  for framework in netstandard2.0 net462 net8.0; do
    assembly="$work/$main_id/lib/$framework/$main_id.dll" docs="$work/$main_id/lib/$framework/$main_id.xml"
    [ "$(xmllint --xpath 'string(/doc/assembly/name)' "$docs")" = "$main_id" ] || die "$framework/$main_id.xml documents another assembly"
    for member in T:VelmoraSdk.VelmoraKey T:VelmoraSdk.Velmora T:VelmoraSdk.VelmoraException M:VelmoraSdk.VelmoraKey.Encrypt\(System.String\); do
      grep -qF "name=\"$member\"" "$docs" || die "$framework/$main_id.xml does not document $member"
    done
    grep -qa "$main_id" "$assembly" || die "$framework/$main_id.dll does not carry its name"
  done
  groups=$(xmllint --xpath "//*[local-name()='dependencies']/*[local-name()='group' and not(*)]/@targetFramework" \
    "$work/$main_id/$main_id.nuspec" 2>/dev/null | tr ' ' '\n' | sed -n 's/^targetFramework="\(.*\)"$/\1/p' | sort | paste -sd' ')
  [ "$groups" = ".NETFramework4.6.2 .NETStandard2.0 net8.0" ] ||
    die "$main_id.nuspec: empty dependency groups '$groups', not '.NETFramework4.6.2 .NETStandard2.0 net8.0'"
}

release() {
  local source="$1" version="$2" epoch="$3" work="$4" dist="$5" debs
  local sdk="$work/sdk/velmora-$version" multiarch
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  debs="$tmp/debs"
  for package in "$dist"/libvelmora1_*.deb "$dist"/libmareth1-standin_*.deb; do dpkg-deb -x "$package" "$debs"; done
  pack "$source" "$version" "$epoch" "$dist" \
    "win-x86:$sdk-win32/bin/Velmora.dll:$sdk-win32/stand-in/LibMareth.dll" \
    "win-x64:$sdk-win64/bin/Velmora.dll:$sdk-win64/stand-in/LibMareth.dll" \
    "linux-x64:$debs/usr/lib/$multiarch/libVelmora.so.1:$debs/usr/lib/$multiarch/libMareth.so.1"
  check "$dist" "$version" win-x86 win-x64 linux-x64
}

# release-check.sh's step: checks the release's packages and names them.
check-release() { # DIST VERSION
  local id path found
  check "$1" "$2" win-x86 win-x64 linux-x64 >&2
  # No file names a folder of the building machine.
  for id in "$main_id" "$standin_id"; do
    mkdir -p "$tmp/paths/$id" && unzip -q "$1/$id.$2.nupkg" -d "$tmp/paths/$id"
  done
  deps_cache="${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
  for path in "${HOME%/}/" "$deps_cache" "$root"; do
    found=$(grep -rlaF -- "$path" "$tmp/paths" | sed "s|^$tmp/paths/||" || true)
    [ -z "$found" ] || die "the NuGet packages' files name $path, a folder of the building machine: $found"
  done
  # The Windows native files are the SDKs' own (signed, where the release signs), byte for byte.
  local rid arch file sdk
  for rid in win-x86 win-x64; do
    case "$rid" in win-x86) arch=win32 ;; win-x64) arch=win64 ;; esac
    sdk="$tmp/sdk-$arch/velmora-$2-$arch"
    unzip -q "$1/velmora-$2-$arch.zip" -d "$tmp/sdk-$arch" || die "cannot unpack velmora-$2-$arch.zip"
    for id in "$main_id" "$standin_id"; do
      for file in "$tmp/paths/$id/runtimes/$rid/native/"*.dll; do
        [ -f "$file" ] || die "$id has no DLL for $rid"
        case "$(basename "$file")" in
          Velmora.dll) cmp -s "$file" "$sdk/bin/Velmora.dll" || die "$id: runtimes/$rid/native/Velmora.dll is not the SDK's bin/Velmora.dll" ;;
          LibMareth.dll) cmp -s "$file" "$sdk/stand-in/LibMareth.dll" ||
            die "$id: runtimes/$rid/native/LibMareth.dll is not the SDK's stand-in/LibMareth.dll" ;;
          *) die "$id: runtimes/$rid/native/$(basename "$file") is in no SDK" ;;
        esac
      done
    done
  done
  echo "$main_id.$2.nupkg $standin_id.$2.nupkg"
}

command="$1"
shift
case "$command" in
  pack | check | release | check-release) "$command" "$@" ;;
  *) die "no command $command (pack, check, release or check-release)" ;;
esac
