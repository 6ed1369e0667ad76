#!/usr/bin/env bash
# The .NET binding as NuGet packages, written here (Debian's nuget 2.8.7 predates the licence
# expression and readme fields): a package is a zip of the files, [Content_Types].xml,
# _rels/.rels and the .nuspec, listed in one order with the commit's time, so that one commit
# gives the same bytes.
#   Velmora.Net.VERSION.nupkg                lib/netstandard2.0/Velmora.Net.dll (the binding, built
#                                             by mcs against the 4.x profile's mscorlib, which every
#                                             .NET Standard 2.0 runtime forwards) with its XML
#                                             documentation; runtimes/RID/native/ with the library
#                                             (Velmora.dll, or libVelmora.so on Linux, the name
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

# The assembly's identity, MVID included, from its content: mcs draws the MVID at random.
fix_mvid() { # ASSEMBLY
  python3 - "$1" <<'EOF'
import hashlib, struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
root = data.find(b"BSJB")
length = struct.unpack_from("<I", data, root + 12)[0]
at = root + 16 + length + 2
streams = struct.unpack_from("<H", data, at)[0]
at += 2
for _ in range(streams):
    offset, size = struct.unpack_from("<II", data, at)
    end = data.index(b"\0", at + 8)
    name = data[at + 8:end].decode()
    at = (end + 4) & ~3
    if name == "#GUID":
        guid = root + offset
        data[guid:guid + 16] = bytes(16)
        data[guid:guid + 16] = hashlib.sha256(bytes(data)).digest()[:16]
        open(path, "wb").write(bytes(data))
        sys.exit(0)
sys.exit("no #GUID stream in " + path)
EOF
}

# zip_folder FOLDER PACKAGE EPOCH: the folder's files, sorted, with the commit's time.
zip_folder() {
  python3 - "$@" <<'EOF'
import os, sys, time, zipfile
folder, package, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]
files = sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)
with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as z:
    for name in files:
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        info.create_system = 3
        z.writestr(info, open(os.path.join(folder, name), "rb").read())
EOF
}

# package_parts FOLDER ID: [Content_Types].xml and _rels/.rels for the files in FOLDER.
package_parts() {
  local folder="$1" id="$2" extensions extension
  extensions=$(cd "$folder" && find . -type f ! -name '*.nuspec' | sed -n 's/.*\/[^/]*\.\([^./]*\)$/\1/p' | sort -u)
  {
    echo '<?xml version="1.0" encoding="utf-8"?>'
    echo '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    echo '  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />'
    echo '  <Default Extension="nuspec" ContentType="application/octet" />'
    for extension in $extensions; do
      echo "  <Default Extension=\"$extension\" ContentType=\"application/octet\" />"
    done
    # Files without an extension (LICENSE, THIRD-PARTY-NOTICES).
    (cd "$folder" && find . -type f ! -name '*.*' | sed 's|^\.||' | sort) | while read -r part; do
      echo "  <Override PartName=\"$part\" ContentType=\"application/octet\" />"
    done
    echo '</Types>'
  } >"$folder/[Content_Types].xml"
  mkdir -p "$folder/_rels"
  cat >"$folder/_rels/.rels" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/$id.nuspec" Id="R0" />
</Relationships>
EOF
}

nuspec() { # ID VERSION DESCRIPTION EXTRA
  local vcs_git="" homepage=""
  if [ -f "$root/debian/project-addresses" ]; then
    vcs_git=$(sed -n "s/^VCS_GIT='\(.*\)'$/\1/p" "$root/debian/project-addresses")
    homepage=$(sed -n "s/^HOMEPAGE='\(.*\)'$/\1/p" "$root/debian/project-addresses")
  fi
  cat <<EOF
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata minClientVersion="5.10">
    <id>$1</id>
    <version>$2</version>
    <authors>Velmora maintainers</authors>
    <description>$3</description>
    <license type="expression">Apache-2.0</license>
    <readme>README.md</readme>
    <projectUrl>$homepage</projectUrl>
    <repository type="git" url="$vcs_git" />
    <tags>encryption native</tags>
$4  </metadata>
</package>
EOF
}

pack() {
  local source="$1" version="$2" epoch="$3" out="$4"
  shift 4
  local work="$tmp/pack" entry rid library standin main standin_folder
  main="$work/main" standin_folder="$work/standin"
  mkdir -p "$main/lib/netstandard2.0" "$standin_folder" "$out"
  IFS=. read -r major minor patch <<<"$version"
  cat >"$work/AssemblyInfo.cs" <<EOF
using System.Reflection;
[assembly: AssemblyTitle("Velmora for .NET")]
[assembly: AssemblyProduct("Velmora")]
[assembly: AssemblyVersion("$major.0.0.0")]
[assembly: AssemblyFileVersion("$major.$minor.$patch.0")]
[assembly: AssemblyInformationalVersion("$version")]
EOF
  mcs -warnaserror -nologo -optimize+ -target:library -define:VELMORA_PACKAGE -out:"$main/lib/netstandard2.0/$main_id.dll" \
    -doc:"$main/lib/netstandard2.0/$main_id.xml" "$source/bindings/dotnet/Velmora.cs" "$work/AssemblyInfo.cs" ||
    die "mcs failed"
  fix_mvid "$main/lib/netstandard2.0/$main_id.dll"
  for entry in "$@"; do
    IFS=: read -r rid library standin <<<"$entry"
    mkdir -p "$main/runtimes/$rid/native" "$standin_folder/runtimes/$rid/native"
    cp "$library" "$main/runtimes/$rid/native/$(native_name "$rid" library)"
    cp "$standin" "$standin_folder/runtimes/$rid/native/$(native_name "$rid" standin)"
  done
  cp "$source/bindings/dotnet/README.md" "$main/README.md"
  cp "$source/LibMareth/README-stand-in.txt" "$standin_folder/README.md"
  for folder in "$main" "$standin_folder"; do cp "$source/LICENSE" "$source/THIRD-PARTY-NOTICES" "$folder/"; done
  nuspec "$main_id" "$version" \
    "Velmora for .NET: device-bound encryption of short texts (VelmoraKey), with the native library for win-x86, win-x64 and linux-x64. The device identity library (LibMareth) is your product's; Velmora.LibMareth.StandIn has a stand-in for development." \
    '    <dependencies>
      <group targetFramework=".NETStandard2.0" />
    </dependencies>
' >"$main/$main_id.nuspec"
  nuspec "$standin_id" "$version" \
    "A stand-in device identity library (LibMareth) for developing and testing hosts of Velmora.Net. Never ship it: a ciphertext is bound to the identifier the real library gives." \
    '    <developmentDependency>true</developmentDependency>
' >"$standin_folder/$standin_id.nuspec"
  package_parts "$main" "$main_id"
  package_parts "$standin_folder" "$standin_id"
  find "$main" "$standin_folder" -type f -exec chmod 644 {} +
  zip_folder "$main" "$out/$main_id.$version.nupkg" "$epoch"
  zip_folder "$standin_folder" "$out/$standin_id.$version.nupkg" "$epoch"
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
    expected=("[Content_Types].xml" "_rels/.rels" "$id.nuspec" README.md LICENSE THIRD-PARTY-NOTICES)
    if [ "$id" = "$main_id" ]; then
      expected+=("lib/netstandard2.0/$main_id.dll" "lib/netstandard2.0/$main_id.xml")
    fi
    for rid in "$@"; do
      expected+=("runtimes/$rid/native/$(native_name "$rid" "$([ "$id" = "$main_id" ] && echo library || echo standin)")")
    done
    listed=$(unzip -Z1 "$package" | sort)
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
    for rid in "$@"; do
      local want
      case "$rid" in win-x86) want=pe-i386 ;; win-x64) want=pe-x86-64 ;; linux-x64) want=elf-x86-64 ;; esac
      for file in "$work/$id/runtimes/$rid/native/"*; do
        value=$(machine_of "$file")
        [ "$value" = "$want" ] || die "$id: ${file#"$work/$id/"} is $value, not $want"
      done
    done
  done
  # The assembly: its own name (never the native library's), and documentation of every type.
  local assembly="$work/$main_id/lib/netstandard2.0/$main_id.dll" docs="$work/$main_id/lib/netstandard2.0/$main_id.xml"
  [ "$(xmllint --xpath 'string(/doc/assembly/name)' "$docs")" = "$main_id" ] || die "$main_id.xml documents another assembly"
  for member in T:VelmoraSdk.VelmoraKey T:VelmoraSdk.Velmora T:VelmoraSdk.VelmoraException M:VelmoraSdk.VelmoraKey.Encrypt\(System.String\); do
    grep -qF "name=\"$member\"" "$docs" || die "$main_id.xml does not document $member"
  done
  grep -qa "$main_id" "$assembly" || die "$main_id.dll does not carry its name"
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
