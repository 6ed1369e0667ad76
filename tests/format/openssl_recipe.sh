#!/usr/bin/env bash
# Runs the decryption recipe of docs/FORMAT.md, exactly as written there, on ciphertexts that
# the command-line host made: on this machine's identity, as the library makes them, and with
# the document's worked example.
set -euo pipefail
velmora="$1"
format="$2"
recipe=$(sed -n '/<!-- recipe: begin -->/,/<!-- recipe: end -->/p' "$format" | sed '1,2d;$d' | sed '$d')
[ -n "$recipe" ] || { echo "no recipe found in $format" >&2; exit 1; }

run_recipe() { device="$1" user="$2" cipher="$3" bash -c "set -euo pipefail; $recipe"; }

check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAILED: $1: expected '$2', got '$3'" >&2
    exit 1
  fi
  echo "ok: $1"
}

text='A text of more than one block, with punctuation: ;:,.!'
cipher=$("$velmora" encode --user "recipe user" "$text")
device=$("$velmora" device-id)
check "this machine" "$text" "$(run_recipe "$device" "recipe user" "$cipher")"

cipher=$("$velmora" encode --user alice --device-id 7806f85a-1b1a-453d-bb46-ca72aea6893a 'Hello, Velmora!')
check "worked example ciphertext" "0905CFB50588C54F6C99B581E8EA781E" "$cipher"
check "worked example" 'Hello, Velmora!' "$(run_recipe 7806f85a-1b1a-453d-bb46-ca72aea6893a alice "$cipher")"
lower=$(printf '%s' "$cipher" | tr 'A-F' 'a-f')
check "lower-case ciphertext" 'Hello, Velmora!' "$(run_recipe 7806f85a-1b1a-453d-bb46-ca72aea6893a alice "$lower")"
