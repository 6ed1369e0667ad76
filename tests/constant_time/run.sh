#!/usr/bin/env bash
# Runs the constant-time check under valgrind memcheck: any report fails it. Where valgrind is
# missing it exits 77, which ctest counts as skipped.
set -u
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed: skipped"
  exit 77
fi
exec valgrind --quiet --error-exitcode=99 --track-origins=yes \
  --suppressions="$(dirname "${BASH_SOURCE[0]}")/public.supp" "$@"
