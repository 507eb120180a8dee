#!/usr/bin/env bash
# Times the skinmark GStreamer element against OpenCV's skindetect
# (gstreamer1.0-opencv) and identity on 1080p frames of a photo.
#
#   bench/gst_speed.sh [BUILD_DIR] [PHOTO]   (defaults: build, image/nyuryoku1.bmp)
#
# Builds nothing: build the plugin first. Needs hyperfine, ImageMagick's
# convert and gst-launch-1.0. The photo is scaled to 1920 x 1080 once and
# stored as one raw frame; multifilesrc reads it again for every frame, so
# each buffer is fresh, writable memory and reading costs the same in every
# pipeline:
#
#   multifilesrc loop=true num-buffers=N caps=<raw 1080p> ! ELEMENT ! fakesink sync=false
#
# An element's own time per frame is its pipeline's time minus the identity
# pipeline's of the same format, over N frames. Targets: skinmark's own time
# at most a tenth of skindetect's (RGB, the only format skindetect takes), and
# the whole BGRx pipeline within 1.5x of identity's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
photo=${2:-$root/image/nyuryoku1.bmp}
plugins=$build/lib/gstreamer-1.0
[ -f "$plugins/libgstskinmark.so" ] || { echo "gst_speed: $plugins/libgstskinmark.so is missing; build first" >&2; exit 1; }
for tool in hyperfine convert gst-launch-1.0; do
  command -v "$tool" >/dev/null || { echo "gst_speed: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/skinmark-gst-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin
gst-inspect-1.0 skindetect >/dev/null 2>&1 || { echo "gst_speed: skindetect is missing (gstreamer1.0-opencv)" >&2; exit 1; }

frames=${FRAMES:-300}
convert "$photo" -resize '1920x1080!' -depth 8 "rgb:$work/frame.rgb"
convert "$photo" -resize '1920x1080!' -depth 8 -alpha opaque "bgra:$work/frame.bgrx"
caps() { echo "video/x-raw,format=$1,width=1920,height=1080,framerate=30/1"; }
pipeline() {  # format, file, element
  echo "gst-launch-1.0 -q multifilesrc location=$work/$2 loop=true num-buffers=$frames" \
       "caps=$(caps "$1") ! $3 ! fakesink sync=false"
}

names=(identity-RGB skindetect-RGB skinmark-RGB identity-BGRx skinmark-BGRx skinmark-BGRx-mask skinmark-BGRx-1thread)
commands=(
  "$(pipeline RGB frame.rgb identity)"
  "$(pipeline RGB frame.rgb skindetect)"
  "$(pipeline RGB frame.rgb skinmark)"
  "$(pipeline BGRx frame.bgrx identity)"
  "$(pipeline BGRx frame.bgrx skinmark)"
  "$(pipeline BGRx frame.bgrx 'skinmark mode=mask')"
  "$(pipeline BGRx frame.bgrx 'skinmark threads=1')"
)
# Warm the registry so no run pays for the plugin scan.
gst-inspect-1.0 skinmark >/dev/null

echo "== $frames frames of 1920 x 1080, $(basename "$photo") scaled"
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
hyperfine -N --warmup 1 --runs "${RUNS:-5}" --export-csv "$work/times.csv" "${args[@]}" >/dev/null

# median seconds of the named command
median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$work/times.csv"; }
awk -v frames="$frames" \
    -v idRgb="$(median identity-RGB)" -v sd="$(median skindetect-RGB)" \
    -v smRgb="$(median skinmark-RGB)" -v idBgrx="$(median identity-BGRx)" \
    -v smBgrx="$(median skinmark-BGRx)" -v mask="$(median skinmark-BGRx-mask)" \
    -v one="$(median skinmark-BGRx-1thread)" 'BEGIN {
  ms = 1000 / frames
  printf "pipeline ms/frame: identity RGB %.3f, skindetect RGB %.3f, skinmark RGB %.3f\n", idRgb * ms, sd * ms, smRgb * ms
  printf "                   identity BGRx %.3f, skinmark BGRx %.3f (mask %.3f, 1 thread %.3f)\n", idBgrx * ms, smBgrx * ms, mask * ms, one * ms
  printf "own ms/frame:      skindetect %.3f, skinmark RGB %.3f, skinmark BGRx %.3f (mask %.3f, 1 thread %.3f)\n", (sd - idRgb) * ms, (smRgb - idRgb) * ms, (smBgrx - idBgrx) * ms, (mask - idBgrx) * ms, (one - idBgrx) * ms
  printf "skinmark RGB own / skindetect own: %.3f (target <= 0.1)\n", (smRgb - idRgb) / (sd - idRgb)
  printf "skinmark BGRx pipeline / identity: %.3f (target <= 1.5)\n", smBgrx / idBgrx
}'
