#!/usr/bin/env bash
# scripts/build-windows and scripts/test-windows before they build anything:
# a usage error (status 2) for an unknown architecture, a failure naming the
# missing cross compiler (status 1) for build-windows, and a skip saying why
# (status 0) for test-windows, whose CI stage installs the tools.
# Usage: windows_scripts_test.sh SOURCE_DIR
set -uo pipefail
root=${1:?usage: windows_scripts_test.sh SOURCE_DIR}
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
work=$(mktemp -d "${TMPDIR:-/tmp}/windows_scripts_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A PATH with only what the scripts need before their first check: no
# mingw-w64.
mkdir "$work/bin"
for tool in bash env dirname nproc; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done

# script | arguments | PATH (full or bare) | expected status | expected start of stderr
cases=(
  "build-windows|sparc|full|2|skinmark: error: the architecture must be x86_64 or i686, got 'sparc'"
  "build-windows||bare|1|skinmark: error: x86_64-w64-mingw32-g++-posix is not installed"
  "build-windows|i686|bare|1|skinmark: error: i686-w64-mingw32-g++-posix is not installed"
  "test-windows||bare|0|test-windows: skipped: x86_64-w64-mingw32-g++-posix is missing"
)
for case in "${cases[@]}"; do
  IFS='|' read -r script args path want_status want_err <<<"$case"
  search=$PATH
  [ "$path" = bare ] && search=$work/bin
  # shellcheck disable=SC2086 # the arguments are one word or none
  out=$(PATH=$search XDG_CACHE_HOME=$work/cache "$root/scripts/$script" $args 2>"$work/err")
  status=$?
  err=$(<"$work/err")
  what="$script $args (PATH $path)"
  [ "$status" = "$want_status" ] || fail "$what: status $status, want $want_status ($err)"
  [[ $err == "$want_err"* ]] || fail "$what: stderr '$err', want it to start '$want_err'"
  [ -z "$out" ] || fail "$what: unexpected output: $out"
  [ ! -e "$work/cache" ] || fail "$what: made a cache before its checks"
done
exit "$failed"
