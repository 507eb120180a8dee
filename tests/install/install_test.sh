#!/usr/bin/env bash
# The installed product, checked from outside the build: what `cmake --install`
# and `cpack -G DEB` produce, the programs run from there, and programs of
# other projects built against the installed package.
#
# Usage: install_test.sh CHECK
# Environment (set by tests/install/CMakeLists.txt):
#   SKINMARK_BUILD_DIR    the configured and built tree
#   SKINMARK_SOURCE_DIR   the checkout (docs/library.md, the sample picture)
#   SKINMARK_PREFIX       where the `prefix` check installs and the others read
#   SKINMARK_LIBDIR       the library folder below a prefix (CMAKE_INSTALL_LIBDIR)
#   SKINMARK_CONSUMER_FLAGS  compiler and linker flags for the consumer
#                         programs (the sanitizer flags in sanitizer builds)
#   SKINMARK_REFERENCE_MARKING  the oracle program (reference_marking.cpp)
set -euo pipefail

check=${1:?usage: install_test.sh CHECK}
build=${SKINMARK_BUILD_DIR:?}
source_dir=${SKINMARK_SOURCE_DIR:?}
prefix=${SKINMARK_PREFIX:?}
libdir=${SKINMARK_LIBDIR:?}
consumer_flags=${SKINMARK_CONSUMER_FLAGS:-}
reference_marking=${SKINMARK_REFERENCE_MARKING:?}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/skinmark-install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The ELF files below a folder.
elf_files() {
  local f
  while IFS= read -r -d '' f; do
    if readelf -h "$f" >/dev/null 2>&1; then echo "$f"; fi
  done < <(find "$1" -type f -print0 | sort -z)
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
runpath() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'; }

# Libraries of a window system or a GUI toolkit.
gui_library='^lib(opencv_highgui|Qt[0-9]|X11|Xext|xcb|GL|GLX|gtk|gdk)'

# The library page's example program, exactly as the page shows it.
library_example() {
  awk '/^<!-- install-example -->$/ { armed = 1; next }
       armed && /^```cpp$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' "$source_dir/docs/library.md"
}

# The example prints how many pixels are skin and checks them against the
# reference; a picture with no skin or only skin would prove little.
check_example_output() {
  local out=$1
  [[ $out =~ ^([0-9]+)\ of\ 256\ pixels\ are\ skin,\ as\ the\ reference\ rule\ says$ ]] ||
    fail "unexpected output of the example: $out"
  local skin=${BASH_REMATCH[1]}
  ((skin > 0 && skin < 256)) || fail "the example's picture has $skin skin pixels of 256"
}

# The version the build's skinmark reports.
built_version() { "$build/bin/skinmark" --version | grep -oE '[0-9]+\.[0-9]+\.[0-9]+'; }

# Fails unless every library a program links is found, the project's own ones
# below `root`.
check_resolves() {
  local program=$1 root=$2 libs
  libs=$(ldd "$program") || fail "ldd $program failed"
  if grep -q 'not found' <<<"$libs"; then fail "$program misses libraries: $libs"; fi
  while read -r lib _ path _; do
    case "$lib" in
      libskinmark_*) [[ $path == "$root"/* ]] || fail "$program takes $lib from $path" ;;
    esac
  done <<<"$libs"
}

# A clip of three lossless frames.
make_clip() {
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 3 \
    -c:v ffv1 "$1"
}

# Runs an installed skinmark on the sample picture, on pictures of the formats
# only its imgcodecs module reads (PPM, PFM, Radiance HDR, paletted BMP) and
# on a clip, from a working folder outside the build tree. Each picture must
# come out as the reference rule's marking of what cv::imread reads from it.
run_installed_skinmark() {
  local skinmark=$1 run=$2 picture
  mkdir -p "$run"
  cp "$source_dir/image/nyuryoku1.bmp" "$run/photo.bmp"
  "$reference_marking" pictures "$run" || fail "the oracle could not write its pictures"
  make_clip "$run/clip.mkv"
  for picture in photo.bmp pnm.ppm float.pfm radiance.hdr paletted.bmp; do
    (cd "$run" && "$skinmark" --format png -o installed "$picture") ||
      fail "$skinmark failed on $picture"
    "$reference_marking" check "$run/$picture" "$run/installed/${picture%.*}.png" ||
      fail "$skinmark marked $picture wrongly"
  done

  local json
  json=$(cd "$run" && "$skinmark" --json -o installed clip.mkv) ||
    fail "$skinmark failed on a video: $json"
  [[ $json == *'"frames":3'* ]] || fail "unexpected report for the video: $json"
  [ -s "$run/installed/clip.mkv" ] || fail "no marked video"
}

case "$check" in
  prefix)
    # The fixture of the other checks: a fresh install of the build tree.
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    ;;

  elf)
    # Layering: only skin-detector may link highgui, Qt or X11. Installed
    # files find what they link through $ORIGIN, never through the build tree.
    found=0
    while IFS= read -r f; do
      found=$((found + 1))
      name=${f#"$prefix"/}
      gui=$(needed "$f" | grep -E "$gui_library" || true)
      if [ "$name" = bin/skin-detector ]; then
        needed "$f" | grep -q '^libopencv_highgui' || fail "$name no longer links highgui"
      elif [ -n "$gui" ]; then
        fail "$name links a GUI library: ${gui//$'\n'/ }"
      fi
      rpath=$(runpath "$f")
      case "$rpath" in
        *"$build"* | *"$source_dir"*) fail "$name has the build path in its RUNPATH: $rpath" ;;
      esac
      case "$name" in
        bin/*) [ "$rpath" = "\$ORIGIN/../$libdir" ] || fail "$name has RUNPATH '$rpath'" ;;
      esac
    done < <(elf_files "$prefix")
    # skinmark, skin-detector, three libraries and the video module at least;
    # the bindings, when built, come on top.
    [ "$found" -ge 6 ] || fail "expected at least 6 installed ELF files, found $found"
    for f in bin/skinmark bin/skin-detector "$libdir/skinmark/skinmark_video.so" \
      "$libdir/skinmark/skinmark_imgcodecs.so"; do
      [ -f "$prefix/$f" ] || fail "$f is not installed"
    done
    # The package files name the prefix (which the fixture puts inside the
    # build tree), never the build or the sources.
    for f in "$prefix/$libdir"/cmake/skinmark/* "$prefix/$libdir/pkgconfig/skinmark.pc"; do
      text=$(<"$f")
      text=${text//"$prefix"/}
      case "$text" in
        *"$build"* | *"$source_dir"*) fail "${f#"$prefix"/} names the build tree" ;;
      esac
    done
    ;;

  cmake-consumer)
    library_example >"$work/example.cpp"
    [ -s "$work/example.cpp" ] || fail "no example found in docs/library.md"
    cmake -S "$source_dir/tests/install/consumer" -B "$work/build" \
      -DCMAKE_PREFIX_PATH="$prefix" -DSKINMARK_EXAMPLE="$work/example.cpp" \
      -DCMAKE_CXX_FLAGS="$consumer_flags" >"$work/configure.log" 2>&1 ||
      fail "configuring the consumer failed: $(cat "$work/configure.log")"
    cmake --build "$work/build" >"$work/build.log" 2>&1 ||
      fail "building the consumer failed: $(cat "$work/build.log")"
    check_example_output "$("$work/build/example")"
    ;;

  pkgconfig-consumer)
    library_example >"$work/example.cpp"
    # The installed prefix, then a copy of it elsewhere: skinmark.pc names
    # the paths of the copy it is read from, never those of the install.
    cp -a "$prefix" "$work/moved"
    for root in "$prefix" "$work/moved"; do
      export PKG_CONFIG_PATH="$root/$libdir/pkgconfig"
      [ "$(pkg-config --modversion skinmark)" = "$(built_version)" ] ||
        fail "skinmark.pc has the wrong version"
      flags=$(pkg-config --cflags --libs skinmark)
      libs=$(realpath "$(pkg-config --variable=libdir skinmark)")
      [[ $flags == *"-I$root/"* && $flags == *"-L$root/"* ]] ||
        fail "skinmark.pc read from $root gives paths outside it: $flags"
      [ "$libs" = "$(realpath "$root/$libdir")" ] ||
        fail "skinmark.pc read from $root gives the library folder $libs"
      # shellcheck disable=SC2086 # pkg-config's flags are words
      g++ -std=c++17 $consumer_flags "$work/example.cpp" -o "$work/example" $flags \
        -Wl,-rpath,"$libs" || fail "building the consumer with pkg-config failed"
      check_example_output "$("$work/example")"
    done
    ;;

  programs)
    check_resolves "$prefix/bin/skinmark" "$prefix"
    run_installed_skinmark "$prefix/bin/skinmark" "$work/run-prefix"
    # A copy of the prefix somewhere else: the programs still find their
    # libraries and the modules.
    cp -a "$prefix" "$work/moved"
    check_resolves "$work/moved/bin/skinmark" "$work/moved"
    check_resolves "$work/moved/bin/skin-detector" "$work/moved"
    run_installed_skinmark "$work/moved/bin/skinmark" "$work/run"
    # The video module comes from the copy: without it, video fails and
    # pictures still work.
    rm "$work/moved/$libdir/skinmark/skinmark_video.so"
    if out=$(cd "$work/run" && "$work/moved/bin/skinmark" --force -o again clip.mkv 2>&1); then
      fail "video worked without the installed video module"
    fi
    [[ $out == *"video support unavailable"* ]] || fail "unexpected message: $out"
    (cd "$work/run" && "$work/moved/bin/skinmark" -o again photo.bmp) ||
      fail "pictures failed without the video module"
    # So does the imgcodecs module: without it, the formats only it reads
    # fail, and the ones io reads itself still work.
    rm "$work/moved/$libdir/skinmark/skinmark_imgcodecs.so"
    if out=$(cd "$work/run" && "$work/moved/bin/skinmark" -o again pnm.ppm 2>&1); then
      fail "a PPM was read without the installed imgcodecs module"
    fi
    [[ $out == *"support for this picture format is unavailable"* ]] || fail "unexpected message: $out"
    (cd "$work/run" && "$work/moved/bin/skinmark" --force -o again photo.bmp) ||
      fail "a plain BMP failed without the imgcodecs module"
    ;;

  man)
    version=$(built_version)
    # Both pages render without a warning, on UTF-8 and on ASCII terminals.
    for page in skinmark skin-detector; do
      file="$prefix/share/man/man1/$page.1"
      [ -f "$file" ] || fail "no man page $page.1 installed"
      for device in ascii utf8; do
        warnings=$(LC_ALL=C.UTF-8 groff -man -T$device -ww -z "$file" 2>&1)
        [ -z "$warnings" ] || fail "groff -T$device warns about $page.1: $warnings"
      done
      grep -q "^\.TH ${page^^} 1 .*\"skinmark $version\"" "$file" ||
        fail "$page.1 is not for version $version"
    done
    # skin-detector's page names what the program reads, shows and writes
    # (the window titles as the window tests find them) and its statuses.
    text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=2000n -rHY=0 -P-cbou "$prefix/share/man/man1/skin-detector.1")
    for want in image/nyuryoku1.bmp result_image/nyuryoku1.bmp "titled input" "titled Ferovin" \
      "EXIT STATUS" "ファイルがなかったよ" "skin-detector: error:"; do
      [[ $text == *"$want"* ]] || fail "skin-detector.1 does not say '$want'"
    done
    for status in 0 1; do
      sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$prefix/share/man/man1/skin-detector.1" |
        grep -qx "\.B $status" || fail "skin-detector.1 does not list exit status $status"
    done
    page="$prefix/share/man/man1/skinmark.1"
    # OPTIONS documents exactly the options the program takes: the names on
    # the page's option tags (the lines after .TP) against those --help
    # lists at the start of its option lines.
    documented=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$page" |
      sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' | grep -oE -- '(^|, )--?[a-z][a-z-]*' |
      sed 's/^, //' | sort -u)
    offered=$("$build/bin/skinmark" --help | grep -E '^  -' | awk '{print $1}' | tr ',' '\n' |
      sort -u)
    [ -n "$offered" ] || fail "skinmark --help lists no options"
    [ "$documented" = "$offered" ] ||
      fail "the man page's options are not those of --help: $(diff <(echo "$documented") <(echo "$offered"))"
    ;;

  deb)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
      >"$work/cpack.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack.log")"
    debs=("$work"/package/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb: ${debs[*]}"; fi
    deb=${debs[0]}
    [ "$(dpkg-deb -f "$deb" Package)" = skinmark ] || fail "wrong package name"
    [ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "wrong section"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
    # Depends as dpkg-shlibdeps finds them: OpenCV's core from the library,
    # highgui from skin-detector, FFmpeg from the video module, with versions.
    depends=$(dpkg-deb -f "$deb" Depends)
    for package in libc6 libopencv-core406 libopencv-highgui406 libavformat59 libavcodec59; do
      grep -qE "(^|, )$package \(>= " <<<"$depends" || fail "Depends lacks $package: $depends"
    done
    # Nothing of the tests, benchmarks or fuzzers, and no static library.
    contents=$(dpkg-deb -c "$deb")
    if grep -E '_test|_bench|fuzz|idiom|\.a$' <<<"$contents"; then
      fail "the package holds files that are not the product"
    fi
    dpkg-deb -x "$deb" "$work/root"
    check_resolves "$work/root/usr/bin/skinmark" "$work/root"
    run_installed_skinmark "$work/root/usr/bin/skinmark" "$work/run"
    # The bindings the build made come in the package, where Debian's
    # GStreamer and Python look for them, and load from there.
    if [ -n "${SKINMARK_GST_PLUGIN:-}" ]; then
      plugins="$work/root/usr/$libdir/gstreamer-1.0"
      [ -f "$plugins/libgstskinmark.so" ] || fail "the package has no GStreamer plugin in $plugins"
      GST_PLUGIN_SYSTEM_PATH_1_0="$plugins" GST_PLUGIN_PATH_1_0="" GST_REGISTRY_1_0="$work/registry.bin" \
        gst-inspect-1.0 skinmark >"$work/inspect.log" 2>&1 ||
        fail "the packaged plugin does not load: $(cat "$work/inspect.log")"
    fi
    if [ -n "${SKINMARK_PYTHON_MODULE:-}" ]; then
      site="$work/root/usr/lib/python3/dist-packages"
      PYTHONPATH="$site" /usr/bin/python3 -c \
        'import skinmark, sys; sys.exit(0 if skinmark.hsv(224, 172, 105) == (33, 135, 224) else 1)' \
        >"$work/python.log" 2>&1 || fail "the packaged Python module does not work: $(cat "$work/python.log")"
    fi
    ;;

  *)
    fail "unknown check '$check'"
    ;;
esac
