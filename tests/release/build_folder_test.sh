#!/usr/bin/env bash
# No file this build ships names the source or build folder: plainly (a run path, a PDB's archive
# paths) or as dlltool makes a symbol of an import library's path (__head_ and the path with every
# character but letters and digits an underscore). Such a name, and whatever is computed over it
# (the build id, the debug link's CRC, the PE checksum), makes the files differ from one checkout
# to another. tests/release/release_test.sh compares whole releases built in two folders; this
# finds the same fault in any build, without a second one.
#   build_folder_test.sh SOURCE_DIR BUILD_DIR FILE...
set -euo pipefail
folders=("$1" "$2")
shift 2
failures=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "FAILED: $file is not there"
    failures=$((failures + 1))
    continue
  fi
  for folder in "${folders[@]}"; do
    for name in "$folder" "__head_$(printf '%s' "$folder" | tr -c 'A-Za-z0-9' _)"; do
      if grep -qaF -- "$name" "$file"; then
        echo "FAILED: $file names $name"
        failures=$((failures + 1))
        continue 3
      fi
    done
  done
done
[ "$failures" -eq 0 ] || exit 1
echo "none of the $# files names ${folders[0]} or ${folders[1]}"
