#!/usr/bin/env bash
# The device identity library is a replaceable dependency: libvelmora1, libvelmora-dev and
# velmora depend on the virtual package mareth-device-identity1, never on the stand-in by name;
# the stand-in and a second provider made here (a tiny libMareth.so.1 giving an identifier of
# its own) each provide, conflict with and replace it; and the packages unpacked together with
# either one (dpkg-deb -x into throw-away roots, never into the machine) give that provider's
# identifier, and so its keys.
#   providers_test.sh DIST VERSION   (VERSION: the packages' version, e.g. 1.0.0-1)
set -euo pipefail
dist="$1" version="$2"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
virtual=mareth-device-identity1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
deb() { echo "$dist/${1}_${version}_$arch.deb"; }
names() { dpkg-deb -f "$1" "$2" | tr ',|' '\n\n' | sed -E 's/^ *([^ (]+).*/\1/' | sed '/^$/d'; }

# --- A second provider, as a product would ship its own ------------------------------------
provider="$work/provider"
mkdir -p "$provider/DEBIAN" "$provider/usr/lib/$multiarch"
cc -shared -fPIC -Wl,-soname,libMareth.so.1 -o "$provider/usr/lib/$multiarch/libMareth.so.1" \
  "$(dirname "$0")/../support/device_provider.c"
cat >"$provider/DEBIAN/control" <<CONTROL
Package: test-device-identity
Version: 1.0
Architecture: $arch
Multi-Arch: same
Maintainer: Velmora tests <tests@velmora.invalid>
Provides: $virtual
Conflicts: $virtual
Replaces: $virtual
Description: a device identity library made by the test
CONTROL
dpkg-deb --root-owner-group -b "$provider" "$work/test-device-identity.deb" >/dev/null

# --- What the packages say -------------------------------------------------------------------
for package in libvelmora1 libvelmora-dev velmora; do
  depends=$(names "$(deb "$package")" Depends)
  grep -qx "$virtual" <<<"$depends" || fail "$package does not depend on $virtual: $(echo $depends)"
  ! grep -qx libmareth1-standin <<<"$depends" || fail "$package pulls in the stand-in by name"
done
for package in "$(deb libmareth1-standin)" "$work/test-device-identity.deb"; do
  for field in Provides Conflicts Replaces; do
    grep -qx "$virtual" <(names "$package" "$field") || fail "${package##*/}: $field does not name $virtual"
  done
done

# --- Each provider's identifier ----------------------------------------------------------------
identifier() { # root: the device identifier velmora reads there
  LD_LIBRARY_PATH="$1/usr/lib/$multiarch" "$1/usr/bin/velmora" device-id
}
for provider_deb in "$(deb libmareth1-standin)" "$work/test-device-identity.deb"; do
  root="$work/root-$(basename "$provider_deb" .deb)"
  for package in libvelmora1 velmora; do dpkg-deb -x "$(deb "$package")" "$root"; done
  dpkg-deb -x "$provider_deb" "$root"
  identifiers+=("$(identifier "$root")")
done
machine_id=$(tr -d '\n' </etc/machine-id 2>/dev/null || tr -d '\n' </var/lib/dbus/machine-id)
[ "${identifiers[0]}" = "$machine_id" ] || fail "with the stand-in: '${identifiers[0]}', not the machine-id"
[ "${identifiers[1]}" = test-provider-identifier ] || fail "with the test's provider: '${identifiers[1]}'"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the device identity providers failed"
  exit 1
fi
echo "each provider of $virtual gives its own identifier; nothing depends on the stand-in by name"
