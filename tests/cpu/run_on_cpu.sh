#!/usr/bin/env bash
# The core's tests and the calls through the exported functions on an emulated older CPU, which
# faults on any instruction it lacks, with the paths that CPU must get named for the core's
# Cpu.TheCpuGetsTheExpectedPaths. Each API test runs in a process of its own, as ctest runs
# them (the process tests are left out: what they test does not depend on the CPU).
#   run_on_cpu.sh QEMU MODEL "aes=... hex=..." CORE_TESTS API_TESTS
set -uo pipefail
qemu="$1" model="$2" expected="$3" core="$4" api="$5"
failures=0
VELMORA_EXPECTED_PATHS="$expected" "$qemu" -cpu "$model" "$core" --gtest_brief=1 || {
  echo "FAILED: the core's tests on $model"
  failures=$((failures + 1))
}
cd "$(dirname "$api")" || exit 1
tests=$("$api" --gtest_list_tests | awk '/^[A-Za-z]/ {group = $1} /^  / {print group $1}' | grep -v '^Process\.')
count=0
for test in $tests; do
  count=$((count + 1))
  "$qemu" -cpu "$model" "$api" --gtest_filter="$test" --gtest_brief=1 >"${TMPDIR:-/tmp}/velmora-cpu-$$.log" 2>&1 || {
    cat "${TMPDIR:-/tmp}/velmora-cpu-$$.log"
    echo "FAILED: $test on $model"
    failures=$((failures + 1))
  }
done
rm -f "${TMPDIR:-/tmp}/velmora-cpu-$$.log"
[ "$count" -gt 5 ] || { echo "FAILED: only $count API tests found"; failures=$((failures + 1)); }
if [ "$failures" -ne 0 ]; then
  echo "$failures run(s) failed on $model"
  exit 1
fi
echo "the core's tests and $count API tests passed on $model ($expected)"
