#!/usr/bin/env bash
# The release's own checks and its reproducibility, after a run of
# `VELMORA_RELEASE_TEST_KEYS=1 scripts/release` (as scripts/test-all makes) left dist/:
# 1. dist/ copied and spoiled one way at a time (a sum left out, a file changed after its sum,
#    the source or an SDK changed after its sum, a stray file, the signature made now, a package
#    that depends on libssl3 or needs libcrypto, one that does not need the device identity library, a
#    debug file naming the dependency cache, in the home folder or outside it, or the work tree,
#    a wheel changed after its RECORD, a wheel tagged below its libraries' glibc floor, the 64-bit
#    wheel's files as the win32 wheel, the source a symbolic link to a file of the same bytes, a
#    signature by another key at the commit's time): scripts/lib/release-check.sh refuses each,
#    for the reason planted;
# 2. a fresh clone of that run's commit in another folder, with an untracked file in bindings/: the
#    release refuses it;
# 3. the same clone with a built object, a compiled Pascal unit and a stray file in bindings/,
#    ignored by git as a global excludes file would make them: the release there gives every
#    file of dist/ byte for byte as the first run did, and none of them holds the planted files.
#   release_test.sh [DIST]   (default: the repository's dist/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="${1:-$root/dist}"
keys="$root/build/release/test-keys"
[ -f "$dist/SHA256SUMS.asc" ] && [ -f "$keys/done" ] ||
  { echo "FAILED: no signed dist/ from VELMORA_RELEASE_TEST_KEYS=1 scripts/release" >&2; exit 1; }
version=$(bash "$root/scripts/lib/version.sh" "$root")
name="velmora-$version"
deb_version="$version-$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version | sed -E 's/^.*-//')"
# The commit the first run was made of, which git archive records in the source tarball.
# (git reads the first header alone, so gzip ends on a broken pipe.)
commit=$(set +o pipefail; gzip -dc "$dist/$name.tar.gz" 2>/dev/null | git get-tar-commit-id || true)
[[ "$commit" =~ ^[0-9a-f]{40}$ ]] || { echo "FAILED: no commit in $name.tar.gz" >&2; exit 1; }
epoch=$(git -C "$root" log -1 --format=%ct "$commit")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export GNUPGHOME="$keys/gnupg"
VELMORA_GPG_KEY=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" {print $10; exit}')
export VELMORA_GPG_KEY
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# --- 1. Each spoiled dist/ refused for its reason -----------------------------------------------
resum() { (cd "$1" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | sort | xargs sha256sum >SHA256SUMS); }
resign() { # dist [time]
  gpg --batch --yes --quiet --local-user "$VELMORA_GPG_KEY" ${2:+--faked-system-time "$2!"} --ignore-time-conflict \
    --armor --detach-sign -o "$1/SHA256SUMS.asc" "$1/SHA256SUMS" 2>/dev/null
}
repack() { # dist package command...: the package unpacked, changed by the command (in its folder), packed again
  local deb="$1/${2}_${deb_version}_$arch.deb"
  shift 2
  rm -rf "$work/repack"
  dpkg-deb -R "$deb" "$work/repack"
  (cd "$work/repack" && "$@")
  dpkg-deb --root-owner-group -Zxz -b "$work/repack" "$deb" >/dev/null
}
with_libssl3() { sed -i -E 's/^(Depends: .*)$/\1, libssl3 (>= 3.0.0)/' DEBIAN/control; }
with_libcrypto() { # a library of the same name that needs libcrypto.so.3 beside the device identity library
  local library="usr/lib/$multiarch/libVelmora.so.1"
  [ ! -L "$library" ] || library="usr/lib/$multiarch/$(readlink "$library")"
  echo 'int KVX_SetUserInfo(const char *u) { return u != 0; }' >"$work/lib.c"
  : >"$work/empty.c"
  cc -shared -fPIC -Wl,-soname,libMareth.so.1 -o "$work/libMareth.so.1" "$work/empty.c"
  cc -shared -fPIC -Wl,-soname,libVelmora.so.1 -o "$library" "$work/lib.c" -Wl,--no-as-needed "$work/libMareth.so.1" -lcrypto
}
no_libmareth() { # a library of the same name that needs libcrypto.so.3 but not the device identity library
  local library="usr/lib/$multiarch/libVelmora.so.1"
  [ ! -L "$library" ] || library="usr/lib/$multiarch/$(readlink "$library")"
  echo 'int KVX_SetUserInfo(const char *u) { return u != 0; }' >"$work/lib.c"
  cc -shared -fPIC -Wl,-soname,libVelmora.so.1 -o "$library" "$work/lib.c" -Wl,--no-as-needed -lcrypto
}
rewheel() { # dist platform (FILE | tag TAG): a file of the wheel changed after its RECORD, or the wheel retagged
  local wheel
  wheel=$(ls "$1"/velmora_python-*-"$2"*.whl)
  python3 - "$wheel" "$3" "${4:-}" <<'PYTHON'
import base64, hashlib, os, re, sys, zipfile
wheel, what, tag = sys.argv[1:]
with zipfile.ZipFile(wheel) as archive:
    entries = {entry.filename: (entry, archive.read(entry)) for entry in archive.infolist()}
target = wheel
if what == "tag":
    old = re.search(r"-py3-none-(.*)\.whl$", wheel).group(1)
    target = wheel.replace(old, tag)
    name = next(n for n in entries if n.endswith(".dist-info/WHEEL"))
    entry, data = entries[name]
    data = data.replace(("Tag: py3-none-" + old).encode(), ("Tag: py3-none-" + tag).encode())
    entries[name] = (entry, data)
    # The RECORD made to match, so that only the tag is wrong.
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record = name.replace("/WHEEL", "/RECORD")
    text = re.sub(r"(?m)^" + re.escape(name) + r",.*$", f"{name},sha256={digest},{len(data)}",
                  entries[record][1].decode())
    entries[record] = (entries[record][0], text.encode())
else:
    entry, data = entries[what]
    entries[what] = (entry, data + b"# changed\n")
# A retagged wheel takes the place of the one of its new tag, if there is one.
if not os.path.exists(target):
    os.remove(wheel)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
    for entry, data in entries.values():
        archive.writestr(entry, data)
PYTHON
  resum "$1"; resign "$1" "$epoch"
}
spoil() { # case: changes $work/dist
  local d="$work/dist"
  case "$1" in
    debs-not-summed) sed -i '/\.deb$/d' "$d/SHA256SUMS"; resign "$d" "$epoch" ;;
    changed-after-sum) printf 'x' >>"$d/libvelmora1_${deb_version}_$arch.deb" ;;
    source-changed-after-sum) printf 'x' >>"$d/$name.tar.gz" ;;
    sdk-changed-after-sum) printf 'x' >>"$d/$name-win64.zip" ;;
    stray-file) echo stray >"$d/notes.txt"; resum "$d"; resign "$d" "$epoch" ;;
    signed-now) resign "$d" ;;
    sums-changed-after-signing) sort -r -o "$d/SHA256SUMS" "$d/SHA256SUMS" ;;
    unsigned) rm "$d/SHA256SUMS.asc" ;;
    with-libssl3) repack "$d" libvelmora1 with_libssl3; resum "$d"; resign "$d" "$epoch" ;;
    with-libcrypto) repack "$d" libvelmora1 with_libcrypto; resum "$d"; resign "$d" "$epoch" ;;
    wheel-changed-after-record) rewheel "$d" manylinux velmora/__init__.py ;;
    wheel-tagged-below-floor) rewheel "$d" manylinux tag manylinux_2_17_x86_64 ;;
    win-wheel-tagged-win32) rewheel "$d" win_amd64 tag win32 ;;
    no-libmareth) repack "$d" libvelmora1 no_libmareth; resum "$d"; resign "$d" "$epoch" ;;
    source-a-link)
      mv "$d/$name.tar.gz" "$work/$name.tar.gz"
      ln -s "$work/$name.tar.gz" "$d/$name.tar.gz" ;;
    signed-by-another-key)
      # A second key in a copy of the keyring, older than the commit as the release's own is.
      case_gnupg="$work/gnupg"
      cp -a "$GNUPGHOME" "$case_gnupg"
      GNUPGHOME="$case_gnupg" gpg --batch --quiet --passphrase '' --faked-system-time '20200101T000000!' \
        --quick-generate-key "Another key <another@velmora.invalid>" ed25519 sign never 2>/dev/null
      other_key=$(GNUPGHOME="$case_gnupg" gpg --batch --with-colons --list-secret-keys 2>/dev/null |
        awk -F: '$1 == "fpr" {print $10}' | grep -vx "$VELMORA_GPG_KEY" | head -1)
      GNUPGHOME="$case_gnupg" gpg --batch --yes --quiet --local-user "$other_key" --faked-system-time "$epoch!" \
        --ignore-time-conflict --armor --detach-sign -o "$d/SHA256SUMS.asc" "$d/SHA256SUMS" 2>/dev/null ;;
    names-work-tree)
      mkdir -p "$work/zip/$name-win32/bin"
      echo "$root/build/release/sdk/win32/Velmora.pdb" >"$work/zip/$name-win32/bin/Velmora.pdb"
      (cd "$work/zip" && zip -q "$d/$name-win32.zip" "$name-win32/bin/Velmora.pdb")
      resum "$d"; resign "$d" "$epoch" ;;
    names-cache | names-cache-outside-home)
      # Outside the home folder, only the check of the cache itself can see it.
      [ "$1" = names-cache ] || case_cache="$work/deps-cache"
      mkdir -p "$work/zip/$name-win32/bin"
      echo "${case_cache:-${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}}/openssl/lib/libcrypto.a" \
        >"$work/zip/$name-win32/bin/Velmora.pdb"
      (cd "$work/zip" && zip -q "$d/$name-win32.zip" "$name-win32/bin/Velmora.pdb")
      resum "$d"; resign "$d" "$epoch" ;;
  esac
}
# A work tree in the home folder is told as the home folder.
case "$root/" in
  "${HOME%/}/"*) work_tree_folder="${HOME%/}/" ;;
  *) work_tree_folder="$root" ;;
esac
# case : what the refusal must say
cases=(
  "debs-not-summed:does not name every file of dist/"
  "changed-after-sum:does not match the files"
  "source-changed-after-sum:$name.tar.gz: FAILED"
  "sdk-changed-after-sum:$name-win64.zip: FAILED"
  "stray-file:not a release file: notes.txt"
  "signed-now:not at the commit's time"
  "sums-changed-after-signing:does not verify"
  "unsigned:no SHA256SUMS.asc"
  "with-libssl3:libvelmora1 depends on OpenSSL: libssl3"
  "with-libcrypto:needs more than libc and libMareth: libcrypto.so.3"
  "wheel-changed-after-record:RECORD does not match the files"
  "wheel-tagged-below-floor:tagged manylinux_2_17_x86_64, but the libraries' newest glibc symbol version is"
  "win-wheel-tagged-win32:Velmora.dll is not for i386"
  "names-cache:a folder of the building machine"
  "names-cache-outside-home:name $work/deps-cache, a folder of the building machine"
  "no-libmareth:does not need libMareth.so.1"
  "source-a-link:holds something other than plain files"
  "signed-by-another-key:is signed by [0-9A-F]+, not by $VELMORA_GPG_KEY"
  "names-work-tree:name $work_tree_folder, a folder of the building machine"
)
# A case may set case_cache, the dependency cache its build would have used, and case_gnupg, the
# keyring its check verifies with.
check_release() {
  GNUPGHOME="${case_gnupg:-$GNUPGHOME}" VELMORA_DEPS_CACHE="${case_cache:-${VELMORA_DEPS_CACHE:-}}" \
    bash "$root/scripts/lib/release-check.sh" "$1" "$version" "$epoch"
}
case_cache="" case_gnupg=""
check_release "$dist" >"$work/good.log" 2>&1 || { cat "$work/good.log"; fail "the release's own dist/ fails its checks"; }
for entry in "${cases[@]}"; do
  spoilt="${entry%%:*}" reason="${entry#*:}"
  rm -rf "$work/dist" "$work/zip" "$work/gnupg" "$work/$name.tar.gz"
  cp -a "$dist" "$work/dist"
  case_cache="" case_gnupg=""
  spoil "$spoilt"
  if check_release "$work/dist" >"$work/case.log" 2>&1; then
    fail "$spoilt: dist/ passes its checks"
  elif ! grep -Eq -- "$reason" "$work/case.log"; then
    fail "$spoilt: refused, but not because '$reason': $(cat "$work/case.log")"
  fi
done

# --- 2. and 3. A clone elsewhere: untracked files refused, ignored ones left out -----------------
clone="$work/clone"
git clone -q --no-local "$root" "$clone"
git -C "$clone" checkout -q --detach "$commit"
mkdir -p "$clone/build/release"
cp -a "$keys" "$clone/build/release/test-keys"
echo "a stray file" >"$clone/bindings/untracked.txt"
if (cd "$clone" && VELMORA_RELEASE_TEST_KEYS=1 scripts/release) >"$work/refused.log" 2>&1; then
  fail "the release was made from a work tree with an untracked file"
else
  grep -q "bindings/untracked.txt" "$work/refused.log" || fail "the release's refusal does not name the untracked file: $(tail -n 3 "$work/refused.log")"
fi
rm "$clone/bindings/untracked.txt"

planted=(bindings/pascal/Velmora.o bindings/pascal/Velmora.ppu bindings/python/velmora/stray.txt)
for file in "${planted[@]}"; do
  echo "planted beside the commit's files" >"$clone/$file"
  echo "/$file" >>"$clone/.git/info/exclude"
done
started=$(date +%s)
if (cd "$clone" && VELMORA_RELEASE_TEST_KEYS=1 scripts/release) >"$work/second.log" 2>&1; then
  echo "the second release took $(($(date +%s) - started)) s"
  first=$(cd "$dist" && ls | sort) second=$(cd "$clone/dist" && ls | sort)
  [ "$first" = "$second" ] || fail "the two runs made other files: $(diff <(echo "$first") <(echo "$second") | tr '\n' ' ')"
  for file in $first; do
    cmp -s "$dist/$file" "$clone/dist/$file" || fail "$file differs between the two runs (another checkout, another folder)"
  done
  for sdk in win32 win64; do
    listing=$(unzip -Z1 "$clone/dist/$name-$sdk.zip")
    for file in "${planted[@]}"; do
      ! grep -q "${file##*/}$" <<<"$listing" || fail "$name-$sdk.zip holds the planted $file"
    done
  done
  listing=$(tar -tzf "$clone/dist/$name.tar.gz"; for deb in "$clone"/dist/*.deb; do dpkg-deb -c "$deb"; done
    for wheel in "$clone"/dist/*.whl; do unzip -Z1 "$wheel"; done; tar -tzf "$clone"/dist/velmora_python-*.tar.gz)
  for file in "${planted[@]}"; do
    ! grep -q "${file##*/}$" <<<"$listing" || fail "the source or a package holds the planted $file"
  done
else
  tail -n 20 "$work/second.log"
  fail "the release in a clone with ignored files in bindings/"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the release failed"
  exit 1
fi
echo "the release holds: its checks refuse each spoiled dist/, and a second run elsewhere gives the same files"
