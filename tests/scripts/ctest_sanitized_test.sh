#!/usr/bin/env bash
# scripts/ctest-sanitized: failed tests are run again only when every failure
# is LeakSanitizer's tracer crashing at exit, at most twice; a real failure
# beside them fails at once, without a second run.
# Usage: ctest_sanitized_test.sh SOURCE_DIR
set -uo pipefail
script=$(cd "${1:?usage: ctest_sanitized_test.sh SOURCE_DIR}" && pwd)/scripts/ctest-sanitized
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# A test that counts its runs in RUNS_FILE and, for its first CRASHES runs,
# fails as a test whose leak check crashed (or, with kind "real", as a
# plain failure).
cat >"$work/fake_test.sh" <<'FAKE'
#!/usr/bin/env bash
runs_file=$1 crashes=$2 kind=$3
runs=$(($(cat "$runs_file" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$runs_file"
[ "$runs" -gt "$crashes" ] && exit 0
if [ "$kind" = crash ]; then
  echo "[  PASSED  ] 1 test."
  echo "Tracer caught signal 11: addr=0x2770 pc=0x7f500cee80f0 sp=0x7f4ffc81ad10"
  echo "==1==LeakSanitizer has encountered a fatal error."
else
  echo "[  FAILED  ] 1 test."
fi
exit 1
FAKE
chmod +x "$work/fake_test.sh"

# name | tests as NAME:CRASHES:KIND ... | expected status | expected runs per test
cases=(
  "all pass|a:0:crash b:0:crash|0|a=1 b=1"
  "one crash, then passes|a:1:crash b:0:crash|0|a=2 b=1"
  "two crashes, then passes|a:2:crash|0|a=3"
  "crashes every time|a:9:crash|1|a=3"
  "a real failure beside a crash|a:1:crash c:1:real|1|a=1 c=1"
  "a real failure alone|c:1:real|1|c=1"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name tests want_status want_runs <<<"$case"
  dir="$work/${name// /_}"
  mkdir -p "$dir"
  for t in $tests; do
    IFS=: read -r tname crashes kind <<<"$t"
    echo "add_test($tname \"$work/fake_test.sh\" \"$dir/$tname.runs\" $crashes $kind)" \
      >>"$dir/CTestTestfile.cmake"
  done
  (cd "$dir" && "$script" --output-on-failure >"$dir/out" 2>&1)
  status=$?
  [ "$status" = "$want_status" ] || fail "$name: status $status, want $want_status"
  for want in $want_runs; do
    tname=${want%%=*}
    runs=$(cat "$dir/$tname.runs" 2>/dev/null || echo 0)
    [ "$runs" = "${want#*=}" ] || fail "$name: $tname ran $runs times, want ${want#*=}"
  done
done
exit "$failed"
