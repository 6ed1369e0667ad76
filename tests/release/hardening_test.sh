#!/usr/bin/env bash
# The shipped Linux binaries are hardened as the build promises: hardening-check (Debian's
# devscripts) finds a stack protector, fortified libc calls, full RELRO with eager binding and,
# for the program, PIE. Arguments: the binaries.
set -euo pipefail
command -v hardening-check >/dev/null || { echo "SKIPPED: no hardening-check (Debian: devscripts)"; exit 77; }
# Not the CET marking: the linker sets it only when every object is built for it, and Debian 12's
# C start-up files (Scrt1.o, crti.o, crtn.o) are not, so no program linked there carries it.
# Instead: the code built here has its indirect-branch landing pads.
hardening-check --nocfprotection "$@" || { echo "FAILED: hardening-check"; exit 1; }
for binary in "$@"; do
  if [ "$(objdump -d "$binary" | grep -c endbr)" -eq 0 ] && uname -m | grep -qE 'x86_64|i[3-6]86'; then
    echo "FAILED: $binary has no indirect-branch landing pad (endbr): built without -fcf-protection"
    exit 1
  fi
done
