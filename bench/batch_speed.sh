#!/usr/bin/env bash
# Times skinmark against the usual OpenCV idiom, and its batch throughput.
#
#   bench/batch_speed.sh [BUILD_DIR]      (default: build)
#
# Builds nothing: run scripts/build (or cmake --build) first. Needs
# hyperfine, ImageMagick's convert and ffmpeg. Everything it makes goes to a
# temporary folder that is removed at the end.
#
# 1. One 12-megapixel BMP (4000 x 3000, tiled from image/nyuryoku1.bmp):
#    `skinmark --format bmp` against skinmark_idiom_run (imread, cvtColor to
#    HSV, inRange, setTo blue, imwrite), whole runs including start-up. The
#    ratio skinmark / idiom is the figure to watch (target at most 0.75).
# 2. Start-up alone: `skinmark --version` against the idiom program's
#    usage message, and which libraries skinmark loads.
# 3. One 2-megapixel JPEG photo to PNG: skinmark against the idiom program
#    (target ratio at most 0.35, aim 0.25).
# 4. 48 such photos to PNG on all cores: one skinmark run against the idiom
#    program run once per file, as many at once as there are cores (target
#    ratio at most 0.3).
# 5. Batch throughput on the same folder at -j 1, 2, 4 and all cores.
# 6. A mixed batch: 100 six-megapixel JPEG photos and one 1080p clip of 10 s
#    (FFmpeg's testsrc2) in one folder, at the default -j and at -j 1,
#    against the photos and the clip run apart. Targets: the default takes
#    at most 1.1 times the two runs apart together, and no longer than -j 1.
#    Needs the ffmpeg command.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
skinmark=$build/bin/skinmark
idiom=$build/bench/skinmark_idiom_run
for tool in "$skinmark" "$idiom"; do
  [ -x "$tool" ] || { echo "batch_speed: $tool is missing; build first" >&2; exit 1; }
done
for tool in hyperfine convert ffmpeg; do
  command -v "$tool" >/dev/null || { echo "batch_speed: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skinmark-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# mean seconds of the command in row $2 (1-based) of a hyperfine CSV export
mean() { awk -F, -v row="$2" 'NR == row + 1 { print $2 }' "$1"; }

echo "== 12-megapixel BMP: skinmark --format bmp against the cvtColor + inRange + setTo idiom"
convert "$root/image/nyuryoku1.bmp" -write mpr:tile +delete -size 4000x3000 tile:mpr:tile \
  -type TrueColor BMP3:"$work/photo12mp.bmp"
hyperfine -N --warmup 3 --runs 20 --export-csv "$work/single.csv" \
  --prepare "rm -rf $work/out $work/idiom.bmp" \
  -n skinmark "$skinmark -q -o $work/out --format bmp $work/photo12mp.bmp" \
  -n idiom "$idiom $work/photo12mp.bmp $work/idiom.bmp"
awk -v s="$(mean "$work/single.csv" 1)" -v i="$(mean "$work/single.csv" 2)" \
  'BEGIN { printf "skinmark %.1f ms, idiom %.1f ms, ratio %.2f (target <= 0.75, aim 0.6)\n", s * 1000, i * 1000, s / i }'

echo
echo "== start-up alone"
hyperfine -N --warmup 3 --runs 30 -i \
  -n "skinmark --version" "$skinmark --version" \
  -n "idiom (usage message)" "$idiom"
if ldd "$skinmark" | grep -E -i 'qt5|highgui|videoio|avcodec|gstreamer'; then
  echo "skinmark loads the libraries above at start-up"
else
  echo "skinmark loads no Qt, highgui, videoio, FFmpeg or GStreamer at start-up" \
       "($(ldd "$skinmark" | wc -l) libraries in all)"
fi

echo
echo "== one 2-megapixel JPEG photo to PNG: skinmark against the idiom"
mkdir -p "$work/photos"
# The sample scaled up (not tiled: tiles would hand the PNG compressor exact
# repeats no photo has), with a little noise, stored as a camera would.
convert "$root/image/nyuryoku1.bmp" -resize '1600x1200!' -attenuate 0.4 +noise Gaussian \
  -quality 92 "$work/photos/photo00.jpg"
for i in $(seq -w 1 47); do
  # Each photo differs a little, as a real folder's would.
  convert "$work/photos/photo00.jpg" -roll "+$((10#$i * 13))+$((10#$i * 7))" -quality 92 \
    "$work/photos/photo$i.jpg"
done
hyperfine -N --warmup 3 --runs 20 --export-csv "$work/one.csv" \
  --prepare "rm -rf $work/one $work/idiom.png" \
  -n skinmark "$skinmark -q -o $work/one $work/photos/photo00.jpg" \
  -n idiom "$idiom $work/photos/photo00.jpg $work/idiom.png"
awk -v s="$(mean "$work/one.csv" 1)" -v i="$(mean "$work/one.csv" 2)" \
  'BEGIN { printf "skinmark %.1f ms, idiom %.1f ms, ratio %.2f (target <= 0.35, aim 0.25)\n", s * 1000, i * 1000, s / i }'

echo
cores=$(nproc)
echo "== 48 photos to PNG on $cores cores: one skinmark run against the idiom per file"
mkdir -p "$work/idiom-out"
hyperfine --warmup 1 --runs 5 --export-csv "$work/many.csv" \
  --prepare "rm -rf $work/batch-out" \
  -n skinmark "$skinmark -q -o $work/batch-out $work/photos" \
  -n "idiom per file" \
  "ls $work/photos/*.jpg | xargs -P $cores -I{} $idiom {} {}.png && rm -f $work/photos/*.png"
awk -v s="$(mean "$work/many.csv" 1)" -v i="$(mean "$work/many.csv" 2)" \
  'BEGIN { printf "skinmark %.0f ms, idiom per file %.0f ms, ratio %.2f (target <= 0.3)\n", s * 1000, i * 1000, s / i }'

echo
echo "== batch throughput: 48 two-megapixel JPEG photos to PNG"
hyperfine -N --warmup 1 --runs 5 --export-csv "$work/batch.csv" \
  --prepare "rm -rf $work/batch-out" \
  -n "jobs 1" "$skinmark -q -j 1 -o $work/batch-out $work/photos" \
  -n "jobs 2" "$skinmark -q -j 2 -o $work/batch-out $work/photos" \
  -n "jobs 4" "$skinmark -q -j 4 -o $work/batch-out $work/photos" \
  -n "jobs $cores" "$skinmark -q -j $cores -o $work/batch-out $work/photos"
row=1
for jobs in 1 2 4 "$cores"; do
  awk -v t="$(mean "$work/batch.csv" "$row")" -v j="$jobs" \
    'BEGIN { printf "-j %-3s %6.2f s  %6.1f photos/s\n", j, t, 48 / t }'
  row=$((row + 1))
done

echo
echo "== a mixed batch: 100 six-megapixel JPEG photos and one 1080p clip of 10 s"
mkdir -p "$work/mixed"
convert "$root/image/nyuryoku1.bmp" -resize '3000x2000!' -attenuate 0.4 +noise Gaussian \
  -quality 92 "$work/mixed/photo000.jpg"
for i in $(seq -w 1 99); do
  convert "$work/mixed/photo000.jpg" -roll "+$((10#$i * 13))+$((10#$i * 7))" -quality 92 \
    "$work/mixed/photo0$i.jpg" &
  if (( 10#$i % cores == 0 )); then wait; fi
done
wait
ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 -pix_fmt yuv420p \
  "$work/clip.mp4"
mkdir -p "$work/mixed-photos"
ln "$work"/mixed/*.jpg "$work/mixed-photos/"
ln "$work/clip.mp4" "$work/mixed/clip.mp4"
hyperfine -N --warmup 1 --runs 3 --export-csv "$work/mixed.csv" \
  --prepare "rm -rf $work/mixed-out" \
  -n "photos apart" "$skinmark -q -o $work/mixed-out $work/mixed-photos" \
  -n "clip apart" "$skinmark -q -o $work/mixed-out $work/clip.mp4" \
  -n "mixed default -j" "$skinmark -q -o $work/mixed-out $work/mixed" \
  -n "mixed -j 1" "$skinmark -q -j 1 -o $work/mixed-out $work/mixed"
awk -v p="$(mean "$work/mixed.csv" 1)" -v c="$(mean "$work/mixed.csv" 2)" \
  -v m="$(mean "$work/mixed.csv" 3)" -v one="$(mean "$work/mixed.csv" 4)" \
  'BEGIN { printf "photos %.2f s + clip %.2f s apart; mixed %.2f s, ratio %.2f (target <= 1.1); -j 1 %.2f s, default / -j 1 %.2f (target <= 1)\n", p, c, m, m / (p + c), one, m / one }'
