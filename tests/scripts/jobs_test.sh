#!/usr/bin/env bash
# scripts/jobs, the job count every build and test script uses: SKINMARK_JOBS
# when it is a whole number from 1, nproc when unset or empty, and a usage
# error (status 2, the variable named) for anything else.
# Usage: jobs_test.sh SOURCE_DIR
set -uo pipefail
jobs_script=${1:?usage: jobs_test.sh SOURCE_DIR}/scripts/jobs
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# value of SKINMARK_JOBS (<unset> for none) | expected output | expected status
cases=(
  "<unset>|$(nproc)|0"
  "|$(nproc)|0"
  "1|1|0"
  "3|3|0"
  "64|64|0"
  "0||2"
  "03||2"
  "-2||2"
  "two||2"
  "2x||2"
  "1.5||2"
  " 2||2"
)
for case in "${cases[@]}"; do
  IFS='|' read -r value want_out want_status <<<"$case"
  if [ "$value" = "<unset>" ]; then
    out=$(env -u SKINMARK_JOBS "$jobs_script" 2>"${TMPDIR:-/tmp}/jobs_test.$$")
  else
    out=$(SKINMARK_JOBS="$value" "$jobs_script" 2>"${TMPDIR:-/tmp}/jobs_test.$$")
  fi
  status=$?
  err=$(<"${TMPDIR:-/tmp}/jobs_test.$$")
  [ "$status" = "$want_status" ] || fail "SKINMARK_JOBS='$value': status $status, want $want_status"
  [ "$out" = "$want_out" ] || fail "SKINMARK_JOBS='$value': printed '$out', want '$want_out'"
  if [ "$want_status" = 0 ]; then
    [ -z "$err" ] || fail "SKINMARK_JOBS='$value': unexpected message: $err"
  else
    [[ $err == "skinmark: error: SKINMARK_JOBS must be"* ]] ||
      fail "SKINMARK_JOBS='$value': unexpected message: $err"
  fi
done
rm -f "${TMPDIR:-/tmp}/jobs_test.$$"
exit "$failed"
