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
#   SKINMARK_DEB_DIR      where the `deb-packages` check puts the packages
#                         and the other deb checks read them
#   SKINMARK_PYTHON_MODULE, SKINMARK_GST_PACKAGE  set when the build makes the
#                         Python module, the GStreamer plugin
set -euo pipefail

check=${1:?usage: install_test.sh CHECK}
build=${SKINMARK_BUILD_DIR:?}
source_dir=${SKINMARK_SOURCE_DIR:?}
prefix=${SKINMARK_PREFIX:?}
libdir=${SKINMARK_LIBDIR:?}
consumer_flags=${SKINMARK_CONSUMER_FLAGS:-}
reference_marking=${SKINMARK_REFERENCE_MARKING:?}
debs=${SKINMARK_DEB_DIR:?}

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

# The packages the build makes, and the .deb of one of them (false when the
# build makes none such).
deb_packages() {
  echo libskinmark0 libskinmark-dev skinmark
  [ -z "${SKINMARK_PYTHON_MODULE:-}" ] || echo python3-skinmark
  [ -z "${SKINMARK_GST_PACKAGE:-}" ] || echo gstreamer1.0-skinmark
}
deb_of() {
  local deb
  for deb in "$debs"/*.deb; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then
      echo "$deb"
      return 0
    fi
  done
  return 1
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

  deb-packages)
    # The fixture of the package checks: the packages cpack builds.
    rm -rf "$debs"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debs") \
      >"$work/cpack.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack.log")"
    rm -rf "$debs/_CPack_Packages"
    ;;

  deb)
    # The split, as Debian splits a library: which packages, which file in
    # which package, the Depends of each, and the files of each package
    # against what cmake --install installs.
    version="$(built_version)-1"
    expected_packages=$(printf '%s\n' $(deb_packages) | sort)
    found_packages=$(for deb in "$debs"/*.deb; do dpkg-deb -f "$deb" Package; done | sort)
    [ "$found_packages" = "$expected_packages" ] ||
      fail "the packages are $(echo $found_packages), not $(echo $expected_packages)"
    # package | section
    for row in libskinmark0\|libs libskinmark-dev\|libdevel skinmark\|graphics \
      python3-skinmark\|python gstreamer1.0-skinmark\|video; do
      IFS='|' read -r package section <<<"$row"
      deb=$(deb_of "$package") || continue
      [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: wrong version"
      [ "$(dpkg-deb -f "$deb" Section)" = "$section" ] || fail "$package: wrong section"
      [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
        fail "$package: wrong architecture"
      [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$package: no maintainer"
      [[ $(dpkg-deb -f "$deb" Description) == *$'\n'* ]] || fail "$package: no long description"
    done

    # path in the package | package
    arch_lib="usr/$libdir"
    split=(
      "usr/bin/skinmark|skinmark"
      "usr/bin/skin-detector|skinmark"
      "usr/share/man/man1/skinmark.1.gz|skinmark"
      "usr/share/man/man1/skin-detector.1.gz|skinmark"
      "$arch_lib/libskinmark_core.so.0|libskinmark0"
      "$arch_lib/libskinmark_core.so.$(built_version)|libskinmark0"
      "$arch_lib/libskinmark_fast.so.0|libskinmark0"
      "$arch_lib/libskinmark_fast.so.$(built_version)|libskinmark0"
      "$arch_lib/libskinmark_io.so.0|libskinmark0"
      "$arch_lib/libskinmark_io.so.$(built_version)|libskinmark0"
      "$arch_lib/skinmark/skinmark_video.so|libskinmark0"
      "$arch_lib/skinmark/skinmark_imgcodecs.so|libskinmark0"
      "$arch_lib/libskinmark_core.so|libskinmark-dev"
      "$arch_lib/libskinmark_fast.so|libskinmark-dev"
      "usr/include/skinmark/skinmark.h|libskinmark-dev"
      "usr/include/skinmark/rule.h|libskinmark-dev"
      "usr/include/skinmark/kernels.h|libskinmark-dev"
      "usr/include/skinmark/status.h|libskinmark-dev"
      "$arch_lib/cmake/skinmark/skinmarkConfig.cmake|libskinmark-dev"
      "$arch_lib/cmake/skinmark/skinmarkTargets.cmake|libskinmark-dev"
      "$arch_lib/pkgconfig/skinmark.pc|libskinmark-dev"
      "usr/lib/python3/dist-packages/skinmark/__init__.py|python3-skinmark"
      "usr/lib/python3/dist-packages/skinmark/dask/__main__.py|python3-skinmark"
      "$arch_lib/gstreamer-1.0/libgstskinmark.so|gstreamer1.0-skinmark"
    )
    for deb in "$debs"/*.deb; do
      package=$(dpkg-deb -f "$deb" Package)
      dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' |
        sort >"$work/$package.files"
      for doc in copyright changelog.Debian.gz; do
        grep -qx "usr/share/doc/$package/$doc" "$work/$package.files" ||
          fail "$package has no /usr/share/doc/$package/$doc"
      done
    done
    for row in "${split[@]}"; do
      IFS='|' read -r path package <<<"$row"
      [ -f "$work/$package.files" ] || continue
      holders=$(grep -lx -- "$path" "$work"/*.files | xargs -r -n1 basename | sed 's/\.files$//')
      [ "$holders" = "$package" ] || fail "$path is in '$(echo $holders)', not in $package"
    done
    if [ -f "$work/python3-skinmark.files" ]; then
      grep -qE '^usr/lib/python3/dist-packages/skinmark/_skinmark\..*so$' \
        "$work/python3-skinmark.files" || fail "python3-skinmark has no extension module"
    fi
    # Every file is in one package, and the packages hold what a whole
    # install does (its manual pages compressed), no more and no less.
    dups=$(cat "$work"/*.files | sort | uniq -d)
    [ -z "$dups" ] || fail "files in more than one package: $dups"
    cat "$work"/*.files | grep -v '^usr/share/doc/' | sed 's/\(share\/man\/man1\/.*\.1\)\.gz$/\1/' |
      sort >"$work/packaged"
    (cd "$prefix" && find . ! -type d | sed 's/^\.\///' | sed 's/^/usr\//' | sort) >"$work/installed"
    diff -u "$work/installed" "$work/packaged" >"$work/split.diff" ||
      fail "the packages do not hold what cmake --install installs: $(cat "$work/split.diff")"
    # Nothing of the tests, benchmarks or fuzzers, and no static library.
    if grep -E '_test|_bench|fuzz|idiom|\.a$' "$work"/*.files; then
      fail "the packages hold files that are not the product"
    fi

    # Depends: each package on libskinmark0 of the same version, the rest as
    # dpkg-shlibdeps finds it from what the binaries link, with versions.
    # package | Depends entries it must have
    same="libskinmark0 (= $version)"
    # The Python module loads in the interpreter it was built for only.
    python_this=$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
    python_next=$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1] + 1}")')
    for row in \
      "libskinmark0|libc6 (>= |libopencv-core406 (>= |libavformat59 (>= |libavcodec59 (>= " \
      "libskinmark-dev|$same|libopencv-dev" \
      "skinmark|$same|libc6 (>= |libopencv-highgui406 (>= |libx11-6" \
      "python3-skinmark|$same|python3 (>= $python_this)|python3 (<< $python_next)|python3-numpy|libc6 (>= " \
      "gstreamer1.0-skinmark|$same|libgstreamer1.0-0 (>= |libc6 (>= "; do
      IFS='|' read -r -a wants <<<"$row"
      package=${wants[0]}
      deb=$(deb_of "$package") || continue
      depends=", $(dpkg-deb -f "$deb" Depends)"
      for want in "${wants[@]:1}"; do
        [[ $depends == *", $want"* ]] || fail "$package: Depends lacks '$want': $depends"
      done
      if [ "$package" != libskinmark-dev ] && [[ $depends == *-dev* ]]; then
        fail "$package depends on development packages: $depends"
      fi
    done
    deb=$(deb_of libskinmark0)
    [[ ", $(dpkg-deb -f "$deb" Depends)" != *", libskinmark"* ]] || fail "libskinmark0 depends on itself"
    # Its shlibs file names its libraries for packages built against them,
    # and dpkg runs ldconfig for it through a trigger.
    dpkg-deb -e "$deb" "$work/control"
    for lib in core fast io; do
      grep -qx "libskinmark_$lib 0 libskinmark0 (>= $version)" "$work/control/shlibs" ||
        fail "shlibs lacks libskinmark_$lib: $(cat "$work/control/shlibs")"
    done
    grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "no ldconfig trigger"

    # The packages' documents: compressed as Debian compresses them (gzip
    # -9n: no name, no time), and the copyright file in Debian's
    # machine-readable form with the licence of LICENSE.
    for deb in "$debs"/*.deb; do
      dpkg-deb -x "$deb" "$work/root"
    done
    while IFS= read -r -d '' gz; do
      gzip -t "$gz" || fail "${gz#"$work/root/"} is not gzip"
      header=$(od -An -tx1 -N8 "$gz" | tr -d ' \n')
      [ "${header:6:10}" = 0000000000 ] || fail "${gz#"$work/root/"} names a file or a time: $header"
    done < <(find "$work/root" -name '*.gz' -print0)
    copyright="$work/root/usr/share/doc/libskinmark0/copyright"
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "copyright is not in the machine-readable form"
    grep -qx 'License: Expat' "$copyright" || fail "copyright names no MIT (Expat) licence"
    grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" ||
      fail "copyright does not name the holders of LICENSE"
    # The stand-alone License paragraph (after a blank line) holds the text.
    awk 'text { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }
         blank && /^License: Expat$/ { text = 1 }
         { blank = ($0 == "") }' "$copyright" >"$work/licence"
    sed -n '/^Copyright (c)/,$p' "$source_dir/LICENSE" | tail -n +3 >"$work/licence.expected"
    diff -u "$work/licence.expected" "$work/licence" >"$work/licence.diff" ||
      fail "copyright's licence text is not that of LICENSE: $(cat "$work/licence.diff")"

    # Unpacked together, the packages work as installed.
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
      grep -qE '^ +License +MIT/X11$' "$work/inspect.log" ||
        fail "the packaged plugin does not declare the MIT licence: $(cat "$work/inspect.log")"
    fi
    if [ -n "${SKINMARK_PYTHON_MODULE:-}" ]; then
      site="$work/root/usr/lib/python3/dist-packages"
      PYTHONPATH="$site" /usr/bin/python3 -c \
        'import skinmark, sys; sys.exit(0 if skinmark.hsv(224, 172, 105) == (33, 135, 224) else 1)' \
        >"$work/python.log" 2>&1 || fail "the packaged Python module does not work: $(cat "$work/python.log")"
    fi
    ;;

  deb-lintian)
    # Debian's checker finds no error in any package. (Its warnings are
    # listed, with their reasons, on the library page.)
    for deb in "$debs"/*.deb; do
      # lintian warns on stderr that it runs as root, which CI does.
      lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
        fail "lintian finds errors in $(basename "$deb"): $(cat "$work/lintian.log")"
    done
    ;;

  deb-dpkg)
    # The packages installed by dpkg into a copy of this very system, where
    # dpkg checks every Depends against the packages installed here: a
    # mount namespace of its own, with an overlay over / whose writes go to
    # a tmpfs that ends with it. Only root may mount there.
    if [ "$(id -u)" -ne 0 ]; then
      echo "SKIP: installing with dpkg into a copy of the system needs root"
      exit 77
    fi
    cp "$debs"/*.deb "$work/"
    mkdir -p "$work/sample" "$work/layer"
    cp "$source_dir/image/nyuryoku1.bmp" "$work/sample/photo.bmp"
    "$build/bin/skinmark" --format png -o "$work/sample/built" "$work/sample/photo.bmp" ||
      fail "the build's skinmark failed on the sample"
    unshare --mount --fork bash -s "$work" "$source_dir" "$build" <<'INSIDE' ||
set -euo pipefail
work=$1 source_dir=$2 build=$3
mount -t tmpfs skinmark-deb "$work/layer"
mkdir "$work/layer/upper" "$work/layer/work" "$work/layer/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" \
  "$work/layer/root"
root=$work/layer/root
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
# The test's folder, the sources and the build (for the sanitizers'
# suppressions) at their own paths.
for dir in "$work" "$source_dir" "$build"; do
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
done
exec chroot "$root" bash -s "$work" <<'CHROOT'
set -euo pipefail
work=$1
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
packages=()
for deb in "$work"/*.deb; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
dpkg -i "$work"/*.deb >"$work/dpkg.log" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
for package in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] ||
    fail "$package is not installed"
done
# The installed skinmark finds its libraries and modules in /usr, and marks
# the sample with the very bytes of the build's.
libs=$(ldd /usr/bin/skinmark)
if grep -q 'not found' <<<"$libs"; then fail "/usr/bin/skinmark misses libraries: $libs"; fi
grep -qE "libskinmark_core.so.0 => /usr/(bin/\.\./)?lib/" <<<"$libs" ||
  fail "libskinmark_core is not taken from /usr: $libs"
cd "$work/sample"
/usr/bin/skinmark --format png -o installed photo.bmp || fail "the installed skinmark failed"
cmp built/photo.png installed/photo.png || fail "the installed skinmark marks differently from the build's"
# The programs need the library: dpkg refuses to remove it under them.
if dpkg -r libskinmark0 >"$work/remove.log" 2>&1; then fail "libskinmark0 was removed under skinmark"; fi
dpkg -r "${packages[@]}" >"$work/remove.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/remove.log")"
[ ! -e /usr/bin/skinmark ] || fail "/usr/bin/skinmark is left after removal"
CHROOT
INSIDE
      fail "installing the packages with dpkg failed"
    ;;

  *)
    fail "unknown check '$check'"
    ;;
esac
