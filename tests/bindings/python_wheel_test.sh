#!/usr/bin/env bash
# The Windows wheel of this build's DLLs, made by the package's build backend as the release
# makes it: tagged for the DLLs' machine (win32 or win_amd64), with the package, py.typed and
# both DLLs inside, and a RECORD that matches (scripts/lib/release-python.sh check-wheel).
# With VELMORA_WINE_PYTHON (the python.exe of a Windows Python of that bitness in the wine
# prefix) it is installed there and imported; no such Python is installed here, so by default
# the test says so and checks the wheel alone.
#   python_wheel_test.sh SOURCE_DIR VELMORA_DLL LIBMARETH_DLL TAG [WINE_RUN]
set -euo pipefail
source_dir="$1" dll="$2" device="$3" tag="$4" wine_run="${5:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib"
cp "$dll" "$device" "$work/lib/"
wheel=$(python3 "$source_dir/bindings/python/build_backend/velmora_build.py" wheel "$work/dist" "$work/lib")
case "$wheel" in
  *-py3-none-"$tag".whl) ;;
  *) echo "FAILED: the wheel of this build's DLLs is $wheel, not tagged $tag"; exit 1 ;;
esac
bash "$source_dir/scripts/lib/release-python.sh" check-wheel "$work/dist/$wheel" || { echo "FAILED: $wheel"; exit 1; }
echo "$wheel: tag, layout and RECORD hold"
if [ -z "${VELMORA_WINE_PYTHON:-}" ]; then
  echo "not imported: no Windows Python under wine here (VELMORA_WINE_PYTHON names one)"
  exit 0
fi
[ -n "$wine_run" ] || { echo "FAILED: VELMORA_WINE_PYTHON is set, but no wine runner was given"; exit 1; }
"$wine_run" "$VELMORA_WINE_PYTHON" -m pip install --no-index --target "$(winepath -w "$work/site")" "$(winepath -w "$work/dist/$wheel")"
WINEPATH="" PYTHONPATH="$(winepath -w "$work/site")" "$wine_run" "$VELMORA_WINE_PYTHON" -c \
  'import velmora; k = velmora.Key("wine"); assert k.decrypt(k.encrypt("Grüße")) == "Grüße"; print(velmora.device_library())'
