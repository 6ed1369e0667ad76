#!/usr/bin/env bash
# Builds the core to WebAssembly with emscripten and assembles the npm package and the support
# page from it.
#   web/build.sh BUILD_DIR
# BUILD_DIR/npm/velmora: the package (npm pack it, as scripts/release does). emscripten's tools
# need the Node modules Debian ships (acorn) on NODE_PATH.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(mkdir -p "$1" && cd "$1" && pwd)"
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# The flags a package build exports (dpkg-buildflags: the stack protector, -z relro, ...) are
# the host compiler's; emscripten's own defaults hold for the module.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
if [ ! -f "$build/CMakeCache.txt" ]; then
  # emscripten's toolchain file, as emcmake passes it (emcmake would print the command line).
  toolchain="$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
fi
cmake --build "$build" -j"${VELMORA_WEB_JOBS:-4}" >/dev/null
version=$(bash "$here/../scripts/lib/version.sh" "$here/..")

# The module is inlined, yet emscripten 3.1's loader first fetches its data: URL (and falls back
# to decoding it when that fails): a page whose policy forbids every connection would log a
# refused request at each start. It decodes it at once instead.
core="$build/velmora_core.cjs"
fetch_first='function getBinaryPromise(){if(!wasmBinary&&(ENVIRONMENT_IS_WEB||ENVIRONMENT_IS_WORKER)){if(typeof fetch=="function"){'
grep -qF "$fetch_first" "$build/velmora_wasm.cjs" ||
  { echo "web/build.sh: emscripten's loader is not the one this script knows (getBinaryPromise)" >&2; exit 1; }
sed "s/if(typeof fetch==\"function\"){return fetch(wasmBinaryFile,{credentials:\"same-origin\"})/if(!isDataURI(wasmBinaryFile)\&\&typeof fetch==\"function\"){return fetch(wasmBinaryFile,{credentials:\"same-origin\"})/" \
  "$build/velmora_wasm.cjs" >"$core"
grep -qF 'if(!isDataURI(wasmBinaryFile)&&typeof fetch=="function")' "$core" ||
  { echo "web/build.sh: the loader's fetch of its own data: URL could not be turned off" >&2; exit 1; }

# The package: the factory made an ES module by one export at its end (it assigns to module.exports
# only where CommonJS is there). The export makes the module at its first call and answers that
# one instance after: the wrapper's, which the package's tests reach by importing this file by
# its path (no "exports" entry names it).
package="$build/npm/velmora"
rm -rf "$package"
mkdir -p "$package"
{ cat "$core"; printf '\nlet instance = null;\nexport default () => (instance ??= createVelmoraModule());\n'; } \
  >"$package/velmora_core.js"
cp "$here/npm/index.js" "$here/npm/index.d.ts" "$here/npm/README.md" "$here/../LICENSE" "$package/"
# The CommonJS entry, for require() (Node 18 cannot require an ES module): the same wrapper over
# the factory as it is, its import made a require and its exports one module.exports. A program
# that both imports and requires the package holds two copies, each with its own module and
# error classes.
wrapper="$here/npm/index.js"
names=$(sed -n 's/^export \(const\|class\|async function\|function\) \([A-Za-z_]*\).*/\2/p' "$wrapper" | paste -sd, -)
{
  printf '"use strict";\n'
  sed -e 's|^import createVelmoraModule from "\./velmora_core\.js";$|const createVelmoraModule = require("./velmora_core.cjs");|' \
    -e 's/^export \(const\|class\|async function\|function\) /\1 /' "$wrapper"
  printf 'module.exports = { %s };\n' "${names//,/, }"
} >"$package/index.cjs"
grep -q '^const createVelmoraModule = require("./velmora_core.cjs");$' "$package/index.cjs" &&
  ! grep -q '^\(import\|export\) ' "$package/index.cjs" ||
  { echo "web/build.sh: the wrapper's import or exports are not where the CommonJS entry expects them" >&2; exit 1; }
cp "$core" "$package/velmora_core.cjs"
cp "$here/npm/index.d.ts" "$package/index.d.cts"
sed "s/@VERSION@/$version/" "$here/npm/package.json.in" >"$package/package.json"


# The page: one file, the module and the package's wrapper inlined.
mkdir -p "$build/page"
python3 "$here/page/assemble.py" "$here/page/velmora-support.html.in" "$core" "$here/npm/index.js" "$version" \
  "$build/page/velmora-support.html"
