#!/usr/bin/env bash
# Times a rule slider's move in skinmark serve end to end: the request for
# the marked copy under a rule not asked for before, answered over HTTP
# (the picture already decoded, as once the page shows it), for a
# 2-megapixel and a 12-megapixel JPEG photo. Prints the median and the
# slowest of 20 moves each; the page's target is about 200 ms for 2 MP.
#
#   bench/serve_speed.sh [BUILD_DIR]      (default: build)
#
# Builds nothing. Needs curl and ImageMagick's convert. Everything it makes
# goes to a temporary folder that is removed at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
skinmark=$build/bin/skinmark
[ -x "$skinmark" ] || { echo "serve_speed: $skinmark is missing; build first" >&2; exit 1; }
for tool in curl convert; do
  command -v "$tool" >/dev/null || { echo "serve_speed: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skinmark-bench-XXXXXX")
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/photos"
convert "$root/image/nyuryoku1.bmp" -resize '1600x1200!' -attenuate 0.3 +noise Gaussian \
  -quality 92 "$work/photos/2mp.jpg"
convert "$root/image/nyuryoku1.bmp" -resize '4000x3000!' -attenuate 0.3 +noise Gaussian \
  -quality 92 "$work/photos/12mp.jpg"

"$skinmark" serve "$work/photos" 2>"$work/err" &
server=$!
for _ in $(seq 100); do
  grep -q 'serving' "$work/err" && break
  sleep 0.1
done
url=$(sed -n 's/^skinmark: serving //p' "$work/err")
[ -n "$url" ] || { echo "serve_speed: the server did not start" >&2; cat "$work/err" >&2; exit 1; }
base=${url%/\?token=*}
token=${url#*token=}

ids=$(curl -sf "$base/api/inputs?token=$token")
for name in 2mp.jpg 12mp.jpg; do
  id=$(printf '%s' "$ids" | /usr/bin/python3 -c "import json,sys
print(next(e['id'] for e in json.load(sys.stdin)['inputs'] if e['name'] == '$name'))")
  # Decoded once, as the viewer's first picture does.
  curl -sf -o /dev/null "$base/api/inputs/$id/picture.png?token=$token"
  times=()
  for hue in $(seq 20 39); do
    times+=("$(curl -sf -o /dev/null -w '%{time_total}' \
      "$base/api/inputs/$id/marked.png?token=$token&hue=0:$hue")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" '
    { t[NR] = $1 * 1000 }
    END { printf "%-9s slider move to marked copy: median %.1f ms, slowest %.1f ms (%d moves)\n",
          name, t[int((NR + 1) / 2)], t[NR], NR }'
done
