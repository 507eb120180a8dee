#!/usr/bin/env bash
# Frames per second of skinmark's video path on a 1080p clip.
#
#   bench/video_speed.sh [BUILD_DIR [OTHER_BUILD_DIR]]     (default: build)
#
# Builds nothing: run scripts/build first. OTHER_BUILD_DIR, if given, is a
# second build (for instance of an older commit, made with `git worktree
# add` and scripts/build) timed on the same clips for comparison. Needs
# hyperfine and the ffmpeg command. Everything it makes goes to a temporary
# folder that is removed at the end.
#
# The clip: 120 frames of 1920 x 1080 at 30 fps, the sample picture scaled
# up and scrolling, stored twice: lossless FFV1 (bgr0, version 3, 16
# slices) in Matroska, and H.264 (4:2:0, CRF 20) in MP4. Timed, whole runs
# including start-up:
#   ffv1 -> ffv1   skinmark clip.mkv                  (the lossless default)
#   h264 -> h264   skinmark --video-codec avc1 clip.mp4
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$(cd "${1:-$root/build}" && pwd)")
[ $# -ge 2 ] && builds+=("$(cd "$2" && pwd)")
for build in "${builds[@]}"; do
  [ -x "$build/bin/skinmark" ] || { echo "video_speed: $build/bin/skinmark is missing; build first" >&2; exit 1; }
done
for tool in hyperfine ffmpeg; do
  command -v "$tool" >/dev/null || { echo "video_speed: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skinmark-video-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
frames=120

ffmpeg -v error -nostdin -y -loop 1 -i "$root/image/nyuryoku1.bmp" \
  -vf "scale=1920:1080,scroll=h=0.003:v=0.002,format=bgr0" -frames:v $frames -r 30 \
  -c:v ffv1 -level 3 -slices 16 "$work/clip.mkv"
ffmpeg -v error -nostdin -y -i "$work/clip.mkv" -c:v libx264 -pix_fmt yuv420p -crf 20 \
  "$work/clip.mp4"

# mean seconds of the command in row $2 (1-based) of a hyperfine CSV export
mean() { awk -F, -v row="$2" 'NR == row + 1 { print $2 }' "$1"; }

for build in "${builds[@]}"; do
  echo "== $build/bin/skinmark"
  # Each build's own libraries, whatever run path its program was linked with.
  export LD_LIBRARY_PATH=$build/lib
  hyperfine -N --warmup 1 --runs 5 --export-csv "$work/times.csv" \
    --prepare "rm -rf $work/out" \
    -n "ffv1 -> ffv1" "$build/bin/skinmark -q -o $work/out $work/clip.mkv" \
    -n "h264 -> h264" "$build/bin/skinmark -q -o $work/out --video-codec avc1 $work/clip.mp4" \
    >/dev/null
  awk -v f="$frames" -v a="$(mean "$work/times.csv" 1)" -v b="$(mean "$work/times.csv" 2)" \
    'BEGIN { printf "ffv1 -> ffv1: %.1f fps (%.2f s)\nh264 -> h264: %.1f fps (%.2f s)\n", f / a, a, f / b, b }'
done
