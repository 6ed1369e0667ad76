# The release's WebAssembly part, sourced by scripts/release (build) and by
# scripts/lib/release-check.sh (check), in their shells and with their variables:
#   build: from the source tarball, the npm package (velmora-VERSION-npm.tgz, as npm pack makes it)
#          and the support page (velmora-VERSION-support.html) into dist/, and the page into each
#          Windows SDK (support/velmora-support.html), whose zips are made again;
#   check: both are in dist/ (added to the release's list of files), the package holds exactly
#          its files and gives a known answer under Node, offline, the page allows no connection,
#          names no address and is the one inside the SDKs, and neither names a folder of the
#          building machine.
# shellcheck shell=bash disable=SC2154  # (the variables are the sourcing script's)
case "${1:-}" in
  build)
    web="$work/web"
    rm -rf "$web"
    mkdir -p "$web"
    tar -xzf "$dist/$name.tar.gz" -C "$web"
    say "web: building the WebAssembly core, the npm package and the support page"
    VELMORA_WEB_JOBS="$jobs" \
      bash "$web/$name/web/build.sh" "$web/build" || die "the WebAssembly build failed (scripts/install-deps sets it up)"
    fix_times "$web/build/npm/velmora"
    (cd "$web/build/npm/velmora" && npm pack --silent --pack-destination "$web" >/dev/null) || die "npm pack failed"
    mv "$web/velmora-$version.tgz" "$dist/$name-npm.tgz"
    cp "$web/build/page/velmora-support.html" "$dist/$name-support.html"
    for arch in win32 win64; do
      mkdir -p "$work/sdk/$name-$arch/support"
      cp "$web/build/page/velmora-support.html" "$work/sdk/$name-$arch/support/"
      rm -f "$dist/$name-$arch.zip"
      (cd "$work/sdk" && make_zip "$name-$arch" "$dist/$name-$arch.zip")
    done
    say "web: $name-npm.tgz, $name-support.html ($(stat -c %s "$dist/$name-support.html") bytes), in both SDKs"
    ;;
  check)
    released+=("$name-npm.tgz" "$name-support.html")
    webcheck="$work/web"
    mkdir -p "$webcheck/npm" "$webcheck/win32" "$webcheck/win64"
    tar -xzf "$dist/$name-npm.tgz" -C "$webcheck/npm" || die "$name-npm.tgz does not unpack"
    files=$(cd "$webcheck/npm" && find . -type f | sort | paste -sd' ')
    expected="LICENSE README.md index.cjs index.d.cts index.d.ts index.js package.json velmora_core.cjs velmora_core.js"
    [ "$files" = "$(printf './package/%s\n' $expected | paste -sd' ')" ] ||
      die "$name-npm.tgz holds other files than the package's: $files"
    node -e 'const p = require(process.argv[1]); if (p.name !== "velmora" || p.version !== process.argv[2] || p.dependencies) process.exit(1)' \
      "$webcheck/npm/package/package.json" "$version" || die "$name-npm.tgz: package.json is not velmora $version without dependencies"
    # The first known answer of the format's table (text-0-empty), with no network at hand.
    known=$(cd "$webcheck/npm/package" && node --input-type=module -e '
      const { createKey } = await import("./index.js");
      const key = await createKey({ deviceId: "d", userText: "Zoë" });
      process.stdout.write(key.encrypt("") + " " + JSON.stringify(key.decrypt("B916EA2AF2ECFB43C6E18AABF317D37A")));
      key.destroy();') || die "$name-npm.tgz does not load under Node"
    [ "$known" = 'B916EA2AF2ECFB43C6E18AABF317D37A ""' ] || die "$name-npm.tgz gives a wrong known answer: $known"
    # And through its CommonJS entry, as require() takes it.
    known=$(cd "$webcheck/npm/package" && node -e '
      const { createKey } = require("./index.cjs");
      createKey({ deviceId: "d", userText: "Zoë" }).then((key) => {
        process.stdout.write(key.encrypt(""));
        key.destroy();
      });') || die "$name-npm.tgz does not load through require()"
    [ "$known" = 'B916EA2AF2ECFB43C6E18AABF317D37A' ] || die "$name-npm.tgz's CommonJS entry gives a wrong answer: $known"
    page="$dist/$name-support.html"
    grep -q "connect-src 'none'" "$page" || die "$name-support.html does not forbid connections"
    ! grep -Eq "https?://" "$page" || die "$name-support.html names an address: $(grep -Eo 'https?://[^"]*' "$page" | head -n 3)"
    for sdk in win32 win64; do
      unzip -q "$dist/$name-$sdk.zip" "$name-$sdk/support/velmora-support.html" -d "$webcheck/$sdk" ||
        die "$name-$sdk.zip holds no support/velmora-support.html"
      cmp -s "$page" "$webcheck/$sdk/$name-$sdk/support/velmora-support.html" ||
        die "the support page in $name-$sdk.zip is not $name-support.html"
    done
    for path in "${HOME%/}/" "${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}" "$root"; do
      ! grep -rlaF -- "$path" "$webcheck/npm" "$page" >/dev/null || die "the npm package or the page names $path"
    done
    ;;
  *) echo "release-web.sh: build or check" >&2; return 2 ;;
esac
