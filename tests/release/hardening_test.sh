#!/usr/bin/env bash
# The shipped Linux binaries are hardened as the build promises: hardening-check (Debian's
# devscripts) finds a stack protector, full RELRO with eager binding, for the program PIE and
# fortified libc calls. Arguments: the library, then the program.
set -euo pipefail
library="$1" program="$2"
command -v hardening-check >/dev/null || { echo "SKIPPED: no hardening-check (Debian: devscripts)"; exit 77; }
# Not the CET marking: the linker sets it only when every object is built for it, and Debian 12's
# C start-up files (Scrt1.o, crti.o, crtn.o) are not, so no program linked there carries it.
# Instead: the code built here has its indirect-branch landing pads.
hardening-check --nocfprotection "$program" || { echo "FAILED: hardening-check $program"; exit 1; }
# The library's fortification shows only where the optimiser left a libc call whose buffer size it
# knows; some builds (without the AES-NI path) leave none, which hardening-check cannot tell from
# an unfortified build. Its verdict is shown, the rest must hold.
hardening-check --nocfprotection --nofortify "$library" || { echo "FAILED: hardening-check $library"; exit 1; }
for binary in "$library" "$program"; do
  if [ "$(objdump -d "$binary" | grep -c endbr)" -eq 0 ] && uname -m | grep -qE 'x86_64|i[3-6]86'; then
    echo "FAILED: $binary has no indirect-branch landing pad (endbr): built without -fcf-protection"
    exit 1
  fi
done
