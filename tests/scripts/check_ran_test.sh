#!/bin/bash
# scripts/lib/check-ran on made-up ctest logs: a run where every GoogleTest program ran a case
# passes, one where a program ran none fails and names that test, and a folder with no log is an
# error of its own.
# Usage: check_ran_test.sh CHECK_RAN
set -u
check_ran=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# One ctest entry of LastTest.log as ctest writes it: NUMBER NAME GTEST_SUMMARY_LINE.
entry() {
  printf '%s/3 Testing: %s\n%s/3 Test: %s\nOutput:\n' "$1" "$2" "$1" "$2"
  printf -- '----------------------------------------------------------\n'
  printf 'Running main() from gtest_main.cc\n[==========] %s\n' "$3"
  printf '<end of output>\nTest time =   0.01 sec\nTest Passed.\n\n'
}

# name | expected exit | the entries' gtest lines (empty: no log at all) | text the output must hold
while IFS='|' read -r name want lines expect; do
  dir="$work/$name"
  mkdir -p "$dir"
  if [[ -n "$lines" ]]; then
    mkdir -p "$dir/Testing/Temporary"
    {
      echo "Start testing: Jan 01 00:00 UTC"
      n=0
      IFS=';' read -ra summaries <<<"$lines"
      for summary in "${summaries[@]}"; do
        n=$((n + 1))
        entry "$n" "suite.Case$n" "$summary"
      done
    } >"$dir/Testing/Temporary/LastTest.log"
  fi
  out=$("$check_ran" "$dir" 2>&1)
  got=$?
  if [[ $got -ne $want || "$out" != *"$expect"* ]]; then
    echo "FAIL $name: exit $got (wanted $want), output:"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<'TABLE'
sound|0|Running 1 test from 1 test suite.;Running 10 tests from 2 test suites.;Running 3 tests from 1 test suite.|ran something
one-empty|1|Running 1 test from 1 test suite.;Running 0 tests from 0 test suites.;Running 2 tests from 1 test suite.|suite.Case2
no-log|2||no test log
TABLE

exit $((failures > 0))
