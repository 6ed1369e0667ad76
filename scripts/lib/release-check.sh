#!/usr/bin/env bash
# Checks a release's dist/ folder as a downloader would find it, and what its packages need:
#   release-check.sh DIST VERSION EPOCH
# - dist/ holds exactly the release's files (the two SDKs, the source, the six Debian packages
#   and the three -dbgsym ones, the Python wheels and sdist, each checked by release-python.sh,
#   SHA256SUMS and, when signed, SHA256SUMS.asc), and SHA256SUMS
#   names every other file once;
# - every file matches its sum, and SHA256SUMS.asc (required when VELMORA_GPG_KEY is set, by that
#   key) verifies and was made at EPOCH, the commit's time, so that two runs sign alike;
# - libVelmora.so.1 as packaged needs the C library and libMareth.so.1 and nothing else (no
#   libcrypto), and the packages' dependencies name the device identity library's virtual
#   package and nothing of OpenSSL;
# - no file of the SDKs or the packages (the source is git archive's alone) names the building account's home, the dependency cache
#   or the work tree the release ran in.
# Prints what fails, and exits non-zero on the first failure.
set -euo pipefail
dist="$1" version="$2" epoch="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
name="velmora-$version"
# The Debian revision of the packages: debian/changelog's.
revision=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version | sed -E 's/^.*-//')
deb_version="$version-$revision"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
die() { echo "release-check: $*" >&2; exit 1; }

# --- The files and their sums ----------------------------------------------------------------
released=("$name-win32.zip" "$name-win64.zip" "$name.tar.gz")
packages=(libvelmora1 libmareth1-standin libvelmora-dev velmora)
for package in "${packages[@]}"; do released+=("${package}_${deb_version}_$arch.deb"); done
for package in libvelmora1 libmareth1-standin velmora; do released+=("${package}-dbgsym_${deb_version}_$arch.deb"); done
released+=("velmora-doc_${deb_version}_all.deb" "python3-velmora_${deb_version}_all.deb")
nuget_files=$(bash "$root/scripts/lib/release-nuget.sh" check-release "$dist" "$version") ||
  die "the NuGet packages fail their checks"
read -ra nuget_files <<<"$nuget_files"
released+=("${nuget_files[@]}")
mapfile -t -O "${#released[@]}" released < <(bash "$root/scripts/lib/release-python.sh" names "$dist" "$version")
source "$root/scripts/lib/release-web.sh" check  # the npm package and the support page
expected=$(printf '%s\n' "${released[@]}" SHA256SUMS | sort)
present=$(find "$dist" -mindepth 1 -maxdepth 1 ! -name SHA256SUMS.asc -printf '%f\n' | sort)
[ "$present" = "$expected" ] || die "dist/ does not hold exactly the release's files:
$(diff <(echo "$expected") <(echo "$present") | sed -n 's/^< /  missing: /p; s/^> /  not a release file: /p')"
[ -z "$(find "$dist" -mindepth 1 -maxdepth 1 ! -type f)" ] || die "dist/ holds something other than plain files"
# Each line "SUM  NAME" (or "SUM *NAME"), each file of the release named once.
grep -Evq '^[0-9a-f]{64} [ *][^/]+$' "$dist/SHA256SUMS" && die "SHA256SUMS holds a line that is not a sum and a file name"
summed=$(sed -E 's/^[0-9a-f]{64} [ *]//' "$dist/SHA256SUMS" | sort)
[ "$summed" = "$(printf '%s\n' "${released[@]}" | sort)" ] || die "SHA256SUMS does not name every file of dist/ once:
$(diff <(printf '%s\n' "${released[@]}" | sort) <(echo "$summed") | sed -n 's/^< /  not named: /p; s/^> /  named but not released, or twice: /p')"
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) >"$work/sums.log" 2>&1 ||
  { cat "$work/sums.log" >&2; die "SHA256SUMS does not match the files"; }
bash "$root/scripts/lib/release-python.sh" check "$dist" "$version" || die "the Python packages fail their checks"

# --- The signature ---------------------------------------------------------------------------
if [ -f "$dist/SHA256SUMS.asc" ]; then
  gpg --batch --status-fd 3 --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 3>"$work/gpg.status" 2>"$work/gpg.log" ||
    { cat "$work/gpg.log" >&2; die "the signature of SHA256SUMS does not verify"; }
  # [GNUPG:] VALIDSIG FINGERPRINT DATE TIMESTAMP ...
  read -r signer signed_at < <(awk '$2 == "VALIDSIG" {print $3, $5; exit}' "$work/gpg.status")
  [ -n "${signer:-}" ] || die "the signature of SHA256SUMS gives no valid signer"
  if [ -n "${VELMORA_GPG_KEY:-}" ] && [ "${signer^^}" != "${VELMORA_GPG_KEY^^}" ]; then
    # The key may be named by its fingerprint or another of its names.
    gpg --batch --with-colons --list-keys "$VELMORA_GPG_KEY" 2>/dev/null | grep -q "^fpr:.*:$signer:\$" ||
      die "SHA256SUMS.asc is signed by $signer, not by $VELMORA_GPG_KEY"
  fi
  [ "$signed_at" = "$epoch" ] ||
    die "SHA256SUMS.asc was made at $(date -u -d "@$signed_at" +%FT%TZ), not at the commit's time $(date -u -d "@$epoch" +%FT%TZ): a second run would sign otherwise"
elif [ -n "${VELMORA_GPG_KEY:-}" ]; then
  die "no SHA256SUMS.asc, though VELMORA_GPG_KEY signs the release"
fi

# --- What the packages need ------------------------------------------------------------------
for package in "${released[@]}"; do
  [[ "$package" == *.deb ]] || continue
  dpkg-deb -x "$dist/$package" "$work/root" || die "$package does not unpack"
done
library="$work/root/usr/lib/$multiarch/libVelmora.so.1"
[ -e "$library" ] || die "libvelmora1 holds no usr/lib/$multiarch/libVelmora.so.1"
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
grep -qx libMareth.so.1 <<<"$needed" ||
  die "the packaged libVelmora.so.1 does not need libMareth.so.1 (it needs: $(echo $needed))"
others=$(grep -Evx 'libc\.so\.6|libMareth\.so\.1' <<<"$needed" || true)
[ -z "$others" ] || die "the packaged libVelmora.so.1 needs more than libc and libMareth: $(echo $others)"
depends() { dpkg-deb -f "$dist/${1}_${deb_version}_$arch.deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/'; }
for package in libvelmora1 velmora; do
  openssl=$(depends "$package" | grep -E '^libssl|^openssl|^libcrypto' || true)
  [ -z "$openssl" ] || die "$package depends on OpenSSL: $(echo $openssl)"
done
for package in libvelmora1 velmora; do
  grep -qx mareth-device-identity1 <(depends "$package") || die "$package does not depend on mareth-device-identity1"
done
python_depends=$(dpkg-deb -f "$dist/python3-velmora_${deb_version}_all.deb" Depends)
[[ "$python_depends" =~ (^|, )libvelmora1\  && "$python_depends" =~ (^|, )python3\  ]] ||
  die "python3-velmora does not depend on libvelmora1 and python3: $python_depends"
[ -f "$work/root/usr/lib/python3/dist-packages/velmora/__init__.py" ] ||
  die "python3-velmora holds no usr/lib/python3/dist-packages/velmora"

# --- No path of the building machine -------------------------------------------------------
for sdk in win32 win64; do
  unzip -q "$dist/$name-$sdk.zip" -d "$work/sdk" || die "$name-$sdk.zip does not unpack"
done
deps_cache="${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
for path in "${HOME%/}/" "$deps_cache" "$root"; do
  found=$(grep -rlaF -- "$path" "$work/sdk" "$work/root" | sed "s|^$work/||" || true)
  [ -z "$found" ] || die "shipped files name $path, a folder of the building machine:
$(sed 's/^/  /' <<<"$found")"
done
echo "release-check: dist/ holds the release, every file matches SHA256SUMS, and the packages need what they should"
