#!/usr/bin/env bash
# The sanitizer pass's options keep LeakSanitizer's tracer alive whatever
# the place of a dynamic TLS block: the probe is run over enough counts to
# land its block on every offset of its size class, 16 bytes past a page
# among them (where the runtime's __tls_get_addr interceptor, left on, reads
# garbage bounds and the tracer faults at exit), and every run must end
# cleanly.
# Usage: tls_block_test.sh SOURCE_DIR PROBE MODULE
set -uo pipefail
root=${1:?usage: tls_block_test.sh SOURCE_DIR PROBE MODULE}
probe=${2:?usage: tls_block_test.sh SOURCE_DIR PROBE MODULE}
module=${3:?usage: tls_block_test.sh SOURCE_DIR PROBE MODULE}
source "$root/scripts/sanitizer-options" "$root"
err=$(mktemp)
trap 'rm -f "$err"' EXIT

failed=0 past_a_page=0
# 256 counts: a size class has at most 4096 / 16 offsets in a page.
for count in $(seq 0 255); do
  if ! offset=$("$probe" "$module" "$count" 2>"$err"); then
    echo "FAIL: $count blocks before: the probe failed: $(grep -m 1 -E 'Tracer|ERROR|error' "$err")" >&2
    failed=1
    continue
  fi
  [ "$offset" = 16 ] && past_a_page=$((past_a_page + 1))
done
if [ "$failed" -eq 0 ] && [ "$past_a_page" -eq 0 ]; then
  echo "FAIL: no run placed the block 16 bytes past a page, so nothing was shown" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "256 runs, $past_a_page with the block 16 bytes past a page: no tracer fault"
exit "$failed"
