"""skinmark.read, write and mark_file: the batch tool's reader, writer and
per-file job, with its errors as SkinmarkError."""

import errno
import json
import os
import pathlib
import pickle
import re
import struct
import subprocess
import sys
import zlib

import cv2
import numpy as np
import pytest

import skinmark
import skinmark.dask
from conftest import CLI, SAMPLE, run_cli


def test_version_is_the_projects():
    cache = pathlib.Path(os.environ["SKINMARK_BUILD_DIR"], "CMakeCache.txt").read_text()
    (line,) = [l for l in cache.splitlines() if l.startswith("CMAKE_PROJECT_VERSION:")]
    assert skinmark.__version__ == line.split("=", 1)[1]
    assert run_cli("--version").stdout == f"skinmark {skinmark.__version__}\n"


def test_an_unknown_environment_kernel_is_refused_as_the_batch_tool_refuses_it(tmp_path):
    env = dict(os.environ, SKINMARK_KERNEL="bogus")
    tool = subprocess.run([str(CLI), str(SAMPLE)], cwd=tmp_path, env=env, capture_output=True,
                          text=True)
    assert tool.returncode == 2
    assert tool.stderr.startswith("skinmark: error: SKINMARK_KERNEL: unknown or unsupported")
    python = subprocess.run([sys.executable, "-c", "import skinmark"], env=env,
                            capture_output=True, text=True)
    assert python.returncode != 0
    assert python.stderr.splitlines()[-1] == "ValueError: " + tool.stderr.strip().removeprefix(
        "skinmark: error: ")
    dask = subprocess.run([sys.executable, "-m", "skinmark.dask", str(SAMPLE)], cwd=tmp_path,
                          env=env, capture_output=True, text=True)
    assert (dask.returncode, dask.stderr) == (tool.returncode, tool.stderr)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", ["copy.png", "copy.bmp", "copy.tiff", "copy.webp"])
def test_lossless_write_then_read(tmp_path, sample, name):
    skinmark.write(tmp_path / name, sample)
    np.testing.assert_array_equal(skinmark.read(tmp_path / name), sample)
    assert sorted(os.listdir(tmp_path)) == [name]


def test_orders_of_read_and_write(tmp_path, sample):
    np.testing.assert_array_equal(skinmark.read(SAMPLE, order="rgb"), sample[..., ::-1])
    skinmark.write(tmp_path / "rgb.png", sample[..., ::-1], order="rgb")
    np.testing.assert_array_equal(skinmark.read(tmp_path / "rgb.png"), sample)


# What write is given, and the BGR(A) picture cv2.imread must find in the
# file.
WRITTEN = {
    "rows reversed": (lambda p: p[::-1], "bgr", lambda p: p[::-1]),
    "crop": (lambda p: p[10:300, 20:401], "bgr", lambda p: p[10:300, 20:401]),
    "rgb crop": (lambda p: p[10:300, 20:401, ::-1], "rgb", lambda p: p[10:300, 20:401]),
    "bgra": (lambda p: np.dstack([p, p[..., 1]]), "bgr", lambda p: np.dstack([p, p[..., 1]])),
    "rgba": (lambda p: np.dstack([p[..., ::-1], p[..., 1]]), "rgb",
             lambda p: np.dstack([p, p[..., 1]])),
    "mask": (skinmark.mask, "bgr", lambda p: skinmark.mask(p)),
    "mask transposed": (lambda p: skinmark.mask(p).T, "rgb", lambda p: skinmark.mask(p).T),
}


@pytest.mark.parametrize("given, order, stored", WRITTEN.values(), ids=WRITTEN.keys())
def test_written_pixels(tmp_path, sample, given, order, stored):
    skinmark.write(tmp_path / "out.png", given(sample), order=order)
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "out.png"), cv2.IMREAD_UNCHANGED),
                                  stored(sample))


def test_written_bytes_are_the_batch_tools(tmp_path, sample):
    assert run_cli("-o", tmp_path / "cli", SAMPLE).returncode == 0
    skinmark.write(tmp_path / "mine.png", skinmark.mark(sample))
    assert (tmp_path / "mine.png").read_bytes() == (tmp_path / "cli/nyuryoku1.png").read_bytes()


@pytest.mark.parametrize("extension, option, quality", [
    ("jpg", "--jpeg-quality", 30),
    ("webp", "--webp-quality", 50),
])
def test_write_quality_is_the_batch_tools(tmp_path, sample, extension, option, quality):
    marked = skinmark.mark(sample)
    skinmark.write(tmp_path / f"default.{extension}", marked)
    skinmark.write(tmp_path / f"mine.{extension}", marked, quality=quality)
    mine = (tmp_path / f"mine.{extension}").read_bytes()
    assert len(mine) != (tmp_path / f"default.{extension}").stat().st_size
    assert cv2.imread(str(tmp_path / f"mine.{extension}")).shape == sample.shape
    assert run_cli("-o", tmp_path / "cli", "--format", extension, option, quality,
                   SAMPLE).returncode == 0
    assert mine == (tmp_path / f"cli/nyuryoku1.{extension}").read_bytes()


@pytest.mark.parametrize("name, quality, error, message", [
    ("out.png", 50, ValueError, r"JPEG \(\.jpg, \.jpeg\) and WebP \(\.webp\) files only, not \.png"),
    ("out", 50, ValueError, "only, not a name without an extension"),
    ("out.jpeg", 101, ValueError, r"JPEG must be in 0\.\.100 \(as --jpeg-quality\), not 101"),
    ("out.webp", 0, ValueError, r"WebP must be in 1\.\.101 \(as --webp-quality\), not 0"),
    ("out.jpg", "50", TypeError, "quality must be an int, not str"),
])
def test_write_refuses_a_quality_it_cannot_use(tmp_path, sample, name, quality, error, message):
    with pytest.raises(error, match=message):
        skinmark.write(tmp_path / name, sample, quality=quality)
    assert os.listdir(tmp_path) == []


@pytest.fixture
def bad_files(tmp_path):
    (tmp_path / "junk.jpg").write_bytes(b"not a picture at all")
    (tmp_path / "empty.png").write_bytes(b"")
    (tmp_path / "folder.png").mkdir()
    return tmp_path


@pytest.mark.parametrize("name, reason", [
    ("missing.png", "no such file or folder"),
    ("junk.jpg", "not a picture"),
    ("empty.png", "empty"),
    ("folder.png", "folder"),
])
def test_read_errors(bad_files, name, reason):
    with pytest.raises(skinmark.SkinmarkError, match=reason) as caught:
        skinmark.read(bad_files / name)
    assert caught.value.path == str(bad_files / name)
    assert reason in caught.value.reason


def test_read_accepts_damage_only_when_told(tmp_path, sample):
    # A JPEG cut off after 60% of its bytes: what decodes, and grey after.
    whole = cv2.imencode(".jpg", sample)[1].tobytes()
    damaged = tmp_path / "cut.jpg"
    damaged.write_bytes(whole[:len(whole) * 6 // 10])
    with pytest.raises(skinmark.SkinmarkError, match="damaged"):
        skinmark.read(damaged)
    with pytest.warns(UserWarning, match=f"^{damaged}: .*damaged") as heard:
        picture = skinmark.read(damaged, accept_damaged=True)
    assert len(heard) == 1
    np.testing.assert_array_equal(picture, cv2.imread(str(damaged), cv2.IMREAD_COLOR))
    # The batch tool marks the same pixels.
    assert run_cli("--accept-damaged", "-q", "-o", tmp_path, damaged).returncode == 0
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "cut.png")),
                                  skinmark.mark(picture))


def _png(width, height, colour_type, rows, *chunks):
    """An 8-bit PNG of `rows` (bytes each, unfiltered) with the chunks
    (type, data) between its header and its data, built by hand."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = zlib.compress(b"".join(b"\0" + bytes(row) for row in rows))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            b"".join(chunk(kind, body) for kind, body in chunks) + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def _pixels(channels, dtype=np.uint8):
    random = np.random.default_rng(channels)
    top = np.iinfo(dtype).max + 1
    return random.integers(0, top, (23, 37, channels), dtype=np.uint64).astype(dtype)


def _encoded(extension, picture, *params):
    return cv2.imencode(extension, picture, list(params))[1].tobytes()


# Files with an alpha channel, as cv2.imread(IMREAD_UNCHANGED) reads them
# with four channels.
WITH_ALPHA = {
    "rgba.png": lambda: _encoded(".png", _pixels(4)),
    "rgba-16-bit.png": lambda: _encoded(".png", _pixels(4, np.uint16)),
    "grey-alpha.png": lambda: _png(37, 23, 4, _pixels(2).reshape(23, -1)),
    "palette-trns.png": lambda: _png(37, 23, 3, _pixels(1).reshape(23, -1) % 4,
                                     (b"PLTE", bytes(range(200, 212))),
                                     (b"tRNS", bytes([0, 90, 180]))),
    "rgb-trns.png": lambda: _png(37, 23, 2, (_pixels(3) % 2 * 255).reshape(23, -1),
                                 (b"tRNS", struct.pack(">HHH", 255, 0, 255))),
    "alpha.webp": lambda: _encoded(".webp", _pixels(4), cv2.IMWRITE_WEBP_QUALITY, 101),
    "alpha-lossy.webp": lambda: _encoded(".webp", _pixels(4), cv2.IMWRITE_WEBP_QUALITY, 80),
    "rgba.tiff": lambda: _encoded(".tiff", _pixels(4)),
}

# Files without one: grey, colour, and a grey PNG with a tRNS, which
# OpenCV too reads without alpha.
WITHOUT_ALPHA = {
    "rgb.png": lambda: _encoded(".png", _pixels(3)),
    "grey.png": lambda: _encoded(".png", _pixels(1)),
    "grey-trns.png": lambda: _png(37, 23, 0, _pixels(1).reshape(23, -1),
                                  (b"tRNS", struct.pack(">H", 7))),
    "photo.jpg": lambda: _encoded(".jpg", _pixels(3)),
    "photo.bmp": lambda: _encoded(".bmp", _pixels(3)),
    "rgb.webp": lambda: _encoded(".webp", _pixels(3)),
    "rgb.tiff": lambda: _encoded(".tiff", _pixels(3)),
}


@pytest.mark.parametrize("name, make", WITH_ALPHA.items(), ids=WITH_ALPHA.keys())
def test_read_keeps_alpha_when_asked(tmp_path, name, make):
    path = tmp_path / name
    path.write_bytes(make())
    expected = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if expected.dtype == np.uint16:
        expected = (expected >> 8).astype(np.uint8)  # the high byte, as the tool reads 16 bits
    assert expected.shape == (23, 37, 4)
    picture = skinmark.read(path, keep_alpha=True)
    np.testing.assert_array_equal(picture, expected)
    np.testing.assert_array_equal(skinmark.read(path, keep_alpha=True, order="rgb"),
                                  expected[..., [2, 1, 0, 3]])
    # Without keep_alpha, the colour as the batch tool reads it.
    np.testing.assert_array_equal(skinmark.read(path), cv2.imread(str(path), cv2.IMREAD_COLOR))
    # Marking keeps the alpha bytes and marks the colour as it marks BGR.
    marked = skinmark.mark(picture)
    np.testing.assert_array_equal(marked[..., 3], expected[..., 3])
    np.testing.assert_array_equal(marked[..., :3],
                                  skinmark.mark(np.ascontiguousarray(picture[..., :3])))


@pytest.mark.parametrize("name, make", WITHOUT_ALPHA.items(), ids=WITHOUT_ALPHA.keys())
def test_read_of_a_picture_without_alpha_keeps_three_channels(tmp_path, name, make):
    path = tmp_path / name
    path.write_bytes(make())
    np.testing.assert_array_equal(skinmark.read(path, keep_alpha=True),
                                  cv2.imread(str(path), cv2.IMREAD_COLOR))


def test_read_refuses_more_pixels_than_allowed():
    with pytest.raises(skinmark.SkinmarkError, match="limit"):
        skinmark.read(SAMPLE, max_pixels=512 * 512 - 1)


def _exr_attribute(name, kind, value):
    return name + b"\0" + kind + b"\0" + struct.pack("<i", len(value)) + value


def _exr_with_two_data_windows(size):
    """Three HALF channels, uncompressed; the first dataWindow says 1 x 1."""
    box = lambda n: struct.pack("<4i", 0, 0, n - 1, n - 1)
    channels = b"".join(c + b"\0" + struct.pack("<iB3xii", 1, 0, 1, 1)
                        for c in (b"B", b"G", b"R")) + b"\0"
    header = b"".join([
        b"\x76\x2f\x31\x01\x02\0\0\0",
        _exr_attribute(b"channels", b"chlist", channels),
        _exr_attribute(b"compression", b"compression", b"\0"),
        _exr_attribute(b"dataWindow", b"box2i", box(1)),
        _exr_attribute(b"displayWindow", b"box2i", box(1)),
        _exr_attribute(b"lineOrder", b"lineOrder", b"\0"),
        _exr_attribute(b"pixelAspectRatio", b"float", struct.pack("<f", 1)),
        _exr_attribute(b"screenWindowCenter", b"v2f", struct.pack("<ff", 0, 0)),
        _exr_attribute(b"screenWindowWidth", b"float", struct.pack("<f", 1)),
        _exr_attribute(b"dataWindow", b"box2i", box(size)),
        b"\0"])
    line = size * 6
    first = len(header) + 8 * size
    table = b"".join(struct.pack("<Q", first + y * (8 + line)) for y in range(size))
    lines = b"".join(struct.pack("<ii", y, line) + b"\0\x38" * (line // 2) for y in range(size))
    return header + table + lines


# Headers a careless reading takes for 1 x 1 (the PFM for 64 x 1) and OpenCV's
# decoder for 64 x 64.
MISREAD_HEADERS = {
    "hdr line of 127": (".hdr", lambda: b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n#" + b"x" * 126 +
                        b"\n-Y 64 +X 64\n\n-Y 1 +X 1\n" + b"\x80" * (4 * 64 * 64)),
    "exr two data windows": (".exr", lambda: _exr_with_two_data_windows(64)),
    "pam spaced endhdr": (".pam", lambda: b"P7\nWIDTH 64\nHEIGHT 64\nDEPTH 3\nMAXVAL 255\n"
                          b"TUPLTYPE RGB\n ENDHDR\nWIDTH 1\nHEIGHT 1\nENDHDR\n" +
                          b"\x40" * (3 * 64 * 64)),
    "pfm joined sizes": (".pfm", lambda: b"PF\n64x1 64\n-1.0\n" +
                         struct.pack("<f", 0.5) * (3 * 64 * 64)),
}


@pytest.mark.parametrize("extension, make", MISREAD_HEADERS.values(), ids=MISREAD_HEADERS.keys())
def test_read_limit_holds_on_the_size_the_decoder_reads(tmp_path, extension, make):
    path = tmp_path / ("in" + extension)
    path.write_bytes(make())
    expected = cv2.imread(str(path), cv2.IMREAD_COLOR)
    assert expected.shape == (64, 64, 3)
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.read(path, max_pixels=4095)
    assert caught.value.reason == (
        "the picture declares 64 x 64 pixels, more than the limit of 4095")
    np.testing.assert_array_equal(skinmark.read(path, max_pixels=4096), expected)


# Writes that go through OpenCV's temporary files, in a process of their own
# with TMPDIR set: after each, the one private folder (mode 0700) under
# TMPDIR is empty, a failed write included, and it is gone at exit.
_WRITES_THROUGH_TEMPORARY_FILES = """
import os, stat, sys, numpy as np, skinmark
tmp, out = sys.argv[1], sys.argv[2]
picture = np.full((64, 64, 3), 90, np.uint8)
for name, image, succeeds in [("a.hdr", picture, True), ("a.pfm", picture, True),
                              ("a.jp2", picture, True),
                              ("b.jp2", picture[:1, :1], False),  # too small for OpenJPEG
                              ("b.pfm", np.dstack([picture, picture[..., 0]]), False)]:
    try:
        skinmark.write(os.path.join(out, name), image)
        written = True
    except skinmark.SkinmarkError:
        written = False
    folders = os.listdir(tmp)
    assert len(folders) == 1, (name, folders)
    mode = os.lstat(os.path.join(tmp, folders[0])).st_mode
    print(name, written == succeeds, oct(stat.S_IMODE(mode)), stat.S_ISDIR(mode),
          os.listdir(os.path.join(tmp, folders[0])))
"""


def test_writes_through_opencv_leave_no_temporary_file(tmp_path):
    (tmp_path / "tmp").mkdir()
    (tmp_path / "out").mkdir()
    run = subprocess.run(
        [sys.executable, "-c", _WRITES_THROUGH_TEMPORARY_FILES, tmp_path / "tmp", tmp_path / "out"],
        env={**os.environ, "TMPDIR": str(tmp_path / "tmp")}, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [
        f"{name} True 0o700 True []" for name in ("a.hdr", "a.pfm", "a.jp2", "b.jp2", "b.pfm")]
    assert os.listdir(tmp_path / "tmp") == []
    assert sorted(os.listdir(tmp_path / "out")) == ["a.hdr", "a.jp2", "a.pfm"]


def test_write_keeps_an_existing_file_unless_forced(tmp_path, sample):
    target = tmp_path / "out.png"
    target.write_bytes(b"precious")
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.write(target, sample)
    # The advice names the keyword argument, not a command-line option.
    assert caught.value.reason == "the output exists (use force=True to replace it)"
    assert target.read_bytes() == b"precious"
    skinmark.write(target, sample, force=True)
    np.testing.assert_array_equal(skinmark.read(target), sample)
    assert sorted(os.listdir(tmp_path)) == ["out.png"]


@pytest.mark.parametrize("mask", [False, True])
def test_mark_file_is_the_batch_tools_job(tmp_path, mask):
    cli = run_cli("-o", tmp_path / "cli", "--json", *(["--mask"] if mask else []), SAMPLE)
    assert cli.returncode == 0, cli.stderr
    expected = json.loads(cli.stdout)
    info = skinmark.mark_file(SAMPLE, tmp_path / "mine.png", mask=mask)
    assert info == dict(expected, output=str(tmp_path / "mine.png"))
    assert (tmp_path / "mine.png").read_bytes() == (tmp_path / "cli/nyuryoku1.png").read_bytes()


@pytest.fixture
def photo(tmp_path, sample):
    path = tmp_path / "photo.bmp"
    skinmark.write(path, sample)
    return path


def test_mark_file_never_replaces_its_input(photo, monkeypatch):
    before = photo.read_bytes()
    monkeypatch.chdir(photo.parent)
    # The error names the output as it was given.
    for output in [photo, photo.parent / "." / photo.name, photo.name]:
        with pytest.raises(skinmark.SkinmarkError, match="replace the input") as caught:
            skinmark.mark_file(photo, output, force=True)
        assert caught.value.path == str(output)
    assert photo.read_bytes() == before


@pytest.mark.parametrize("target", ["elsewhere.png", "missing.png"])
@pytest.mark.parametrize("force", [False, True])
def test_mark_file_never_follows_a_link_at_its_output(tmp_path, photo, target, force):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "elsewhere.png").write_bytes(b"kept")
    link = tmp_path / "link.png"
    link.symlink_to(outside / target)
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.mark_file(photo, link, force=force)
    assert caught.value.path == str(link)
    assert caught.value.reason == "a symbolic link, which outputs never follow (refused)"
    assert os.readlink(link) == str(outside / target)
    assert sorted(os.listdir(outside)) == ["elsewhere.png"]
    assert (outside / "elsewhere.png").read_bytes() == b"kept"


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    """A plain H.264 clip, and the same clip carrying a quarter turn."""
    folder = tmp_path_factory.mktemp("clips")

    def ffmpeg(*arguments):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *arguments],
                       cwd=folder, check=True)

    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.2", "-c:v", "libx264",
           "-pix_fmt", "yuv444p", "plain.mp4")
    ffmpeg("-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", "rotated.mp4")
    return folder


def _probe(path):
    """(video codec, container) of `path` as ffprobe names them."""
    out = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name:format=format_name", "-of", "json", str(path)],
        capture_output=True, text=True, check=True).stdout)
    return out["streams"][0]["codec_name"], out["format"]["format_name"].split(",")[0]


MATROSKA = ("ffv1", "matroska")
QUICKTIME = ("ffv1", "mov")
MPEG4 = ("mpeg4", "mov")
ROTATED_MKV = ("the clip is rotated, and .mkv files cannot hold its rotation (the display "
               "matrix) in this FFmpeg; use .mov")
MASK_MP4 = ".mp4 files cannot hold masks, which are ffv1 video; use .mkv or .mov"
NO_CONTAINER = "a video's output must end in .mkv, .mp4 or .mov"

# (clip, output, mask) -> what is written there (codec, container), or the
# reason it is refused.
VIDEO_OUTPUTS = {
    ("plain", "mkv", False): MATROSKA, ("plain", "mkv", True): MATROSKA,
    ("plain", "mp4", False): MPEG4, ("plain", "mp4", True): MASK_MP4,
    ("plain", "mov", False): QUICKTIME, ("plain", "mov", True): QUICKTIME,
    ("plain", "webm", False): NO_CONTAINER, ("plain", "webm", True): NO_CONTAINER,
    ("rotated", "mkv", False): ROTATED_MKV, ("rotated", "mkv", True): ROTATED_MKV,
    ("rotated", "mp4", False): MPEG4, ("rotated", "mp4", True): MASK_MP4,
    ("rotated", "mov", False): QUICKTIME, ("rotated", "mov", True): QUICKTIME,
}


@pytest.mark.parametrize("clip, extension, mask, outcome",
                         [(*key, outcome) for key, outcome in VIDEO_OUTPUTS.items()],
                         ids=["-".join(map(str, key)) for key in VIDEO_OUTPUTS])
def test_mark_file_writes_a_video_where_it_is_named_or_says_why_not(tmp_path, clips, clip,
                                                                     extension, mask, outcome):
    output = tmp_path / f"out.{extension}"
    if isinstance(outcome, str):
        with pytest.raises(skinmark.SkinmarkError) as caught:
            skinmark.mark_file(clips / f"{clip}.mp4", output, mask=mask)
        assert (caught.value.path, caught.value.reason) == (str(output), outcome)
        assert os.listdir(tmp_path) == []
        return
    info = skinmark.mark_file(clips / f"{clip}.mp4", output, mask=mask)
    assert info["output"] == str(output)
    assert os.listdir(tmp_path) == [output.name]
    codec, container = _probe(output)
    assert (codec, container) == outcome
    if clip == "rotated":
        rotation = ["ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation",
                    "-of", "csv=p=0"]
        assert subprocess.run(rotation + [str(output)], capture_output=True, text=True).stdout \
            == subprocess.run(rotation + [str(clips / "rotated.mp4")], capture_output=True,
                              text=True).stdout != ""


def test_mark_file_never_replaces_its_input_clip(tmp_path, clips):
    clip = tmp_path / "clip.mov"
    clip.write_bytes((clips / "plain.mp4").read_bytes())
    with pytest.raises(skinmark.SkinmarkError, match="replace the input"):
        skinmark.mark_file(clip, clip, force=True)
    assert clip.read_bytes() == (clips / "plain.mp4").read_bytes()


def test_mark_file_takes_the_batch_options(tmp_path, clips, sample):
    # video_codec and quality: H.264 at the asked constant rate factor, as
    # x264 records it in the stream.
    info = skinmark.mark_file(clips / "plain.mp4", tmp_path / "h264.mp4", video_codec="avc1",
                              quality=30)
    assert _probe(info["output"]) == ("h264", "mov")
    assert b"crf=30.0" in (tmp_path / "h264.mp4").read_bytes()
    assert b"crf=18.0" in pathlib.Path(skinmark.mark_file(
        clips / "plain.mp4", tmp_path / "default.mp4", video_codec="avc1")["output"]).read_bytes()
    # quality of pictures: the tool's bytes at the same quality.
    cli = run_cli("-q", "-o", tmp_path / "cli", "--format", "jpg", "--jpeg-quality", "40",
                  SAMPLE)
    assert cli.returncode == 0, cli.stderr
    for name in ["q40.jpg", "q40.jpeg"]:
        skinmark.mark_file(SAMPLE, tmp_path / name, quality=40)
        assert (tmp_path / name).read_bytes() == (tmp_path / "cli/nyuryoku1.jpg").read_bytes()
    # skip_existing: an existing output is left alone, and reported so.
    (tmp_path / "taken.png").write_bytes(b"kept")
    assert skinmark.mark_file(SAMPLE, tmp_path / "taken.png", skip_existing=True) == {
        "input": str(SAMPLE), "output": str(tmp_path / "taken.png"), "skipped": True}
    assert (tmp_path / "taken.png").read_bytes() == b"kept"
    # accept_damaged: a cut-off JPEG is marked as it decodes, with the
    # tool's warning.
    whole = cv2.imencode(".jpg", sample)[1].tobytes()
    (tmp_path / "cut.jpg").write_bytes(whole[:len(whole) * 6 // 10])
    with pytest.raises(skinmark.SkinmarkError, match="damaged"):
        skinmark.mark_file(tmp_path / "cut.jpg", tmp_path / "cut.png")
    info = skinmark.mark_file(tmp_path / "cut.jpg", tmp_path / "cut.png", accept_damaged=True)
    assert "damaged" in info["warnings"][0]
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "cut.png")),
                                  skinmark.mark(cv2.imread(str(tmp_path / "cut.jpg"))))


def test_mark_file_gives_the_skin_regions(tmp_path, clips, sample, region_oracle):
    # A picture's: OpenCV's regions of its mask, the count before the cut.
    info = skinmark.mark_file(SAMPLE, tmp_path / "out.png", regions=True, min_region_area=10,
                              max_regions=5)
    mask = skinmark.mask(sample)
    assert info["regions"] == region_oracle(mask, min_area=10, max_regions=5)
    assert info["region_count"] == len(region_oracle(mask, min_area=10))
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "out.png")), skinmark.mark(sample))
    # A video's: the sidecar, one line per frame.
    info = skinmark.mark_file(clips / "plain.mp4", tmp_path / "clip.mkv", regions=True)
    assert info["regions_file"] == str(tmp_path / "clip.mkv.regions.jsonl")
    lines = pathlib.Path(info["regions_file"]).read_text().splitlines()
    assert [json.loads(line)["frame"] for line in lines] == list(range(info["frames"]))
    # The others go with regions only.
    with pytest.raises(ValueError, match=r"^max_regions requires regions=True$"):
        skinmark.mark_file(SAMPLE, tmp_path / "no.png", max_regions=3)
    assert not (tmp_path / "no.png").exists()


# Bad values: refused before anything is read, with the tool's words for
# the option it stands for.
BAD_OPTIONS = {
    "unknown codec": (dict(video_codec="bogus"), "clip.mp4", ["--video-codec", "bogus"]),
    "H.264 quality": (dict(video_codec="avc1", quality=52), "clip.mp4",
                      ["--video-quality", "52"]),
    "JPEG quality": (dict(quality=101), "out.jpg", ["--jpeg-quality", "101"]),
    "WebP quality": (dict(quality=0), "out.webp", ["--webp-quality", "0"]),
    "force and skip": (dict(force=True, skip_existing=True), "out.png",
                       ["--force", "--skip-existing"]),
}


@pytest.mark.parametrize("keywords, output, cli_options", BAD_OPTIONS.values(),
                         ids=BAD_OPTIONS.keys())
def test_mark_file_refuses_bad_options_in_the_tools_words(tmp_path, keywords, output,
                                                          cli_options):
    cli = run_cli(*cli_options, SAMPLE, cwd=tmp_path)
    assert cli.returncode == 2
    words = cli.stderr.splitlines()[0].removeprefix("skinmark: error: ")
    with pytest.raises(ValueError) as caught:
        skinmark.mark_file(SAMPLE, tmp_path / output, **keywords)
    for option in ("video_codec", "quality", "force", "skip_existing"):
        words = words.replace("--" + option.replace("_", "-"), option)
    # The qualities are one keyword, named so.
    words = re.sub(r"^\w+-quality:", "quality:", words.replace("--", ""))
    assert str(caught.value) == re.sub(r"^(jpeg|webp|video)_quality:", "quality:", words)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("keywords, output, reason", [
    (dict(quality=30), "out.mp4", "not mp4v video"),
    (dict(quality=30, video_codec="ffv1"), "out.mkv", "not ffv1 video"),
    (dict(quality=30, video_codec="avc1", mask=True), "out.mkv",
     "not ffv1 video (masks are ffv1)"),
    (dict(quality=90), "out.png", "not .png"),
])
def test_mark_file_refuses_a_quality_it_cannot_use(tmp_path, clips, keywords, output, reason):
    with pytest.raises(ValueError, match="^quality is taken for JPEG .* only, " +
                       re.escape(reason) + "$"):
        skinmark.mark_file(clips / "plain.mp4", tmp_path / output, **keywords)
    assert os.listdir(tmp_path) == []


def test_mark_file_refuses_a_codec_its_output_cannot_hold(tmp_path, clips):
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.mark_file(clips / "plain.mp4", tmp_path / "out.mkv", video_codec="avc1")
    assert caught.value.reason == ".mkv files cannot hold avc1 video; use .mp4"
    assert os.listdir(tmp_path) == []


def test_mark_file_errors(photo, bad_files):
    existing = photo.parent / "taken.png"
    existing.write_bytes(b"kept")
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.mark_file(photo, existing)
    assert caught.value.path == str(existing)
    assert caught.value.reason == (
        "the output exists (use force=True to replace it, or skip_existing=True)")
    assert existing.read_bytes() == b"kept"
    with pytest.raises(skinmark.SkinmarkError, match="not a picture") as caught:
        skinmark.mark_file(bad_files / "junk.jpg", bad_files / "junk.png")
    assert caught.value.path == str(bad_files / "junk.jpg")
    assert not (bad_files / "junk.png").exists()


def test_mark_file_reports_warnings(tmp_path, sample):
    pages = tmp_path / "pages.tif"
    assert cv2.imwritemulti(str(pages), [sample, sample[:50, :60]])
    cli = run_cli("-o", tmp_path / "cli", "--json", pages)
    assert cli.returncode == 0, cli.stderr
    info = skinmark.mark_file(pages, tmp_path / "mine.png")
    assert info == dict(json.loads(cli.stdout), output=str(tmp_path / "mine.png"))
    assert info["warnings"] == ["the file holds 2 pages; only the first was read"]


def test_mark_file_with_names_in_any_encoding(tmp_path, sample):
    # Names that are not UTF-8 come back as os.fsdecode gives them, so they
    # name the same files.
    folder = os.fsencode(tmp_path)
    source = os.path.join(folder, b"caf\xe9 \xff.bmp")
    with open(source, "wb") as file:
        file.write(cv2.imencode(".bmp", sample)[1].tobytes())
    target = os.path.join(folder, b"out \xe9.png")
    info = skinmark.mark_file(source, target)
    assert (info["input"], info["output"]) == (os.fsdecode(source), os.fsdecode(target))
    assert os.fsencode(info["output"]) == target
    np.testing.assert_array_equal(skinmark.read(target), skinmark.mark(sample))

    missing = os.path.join(folder, b"gone \xe9.png")
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.mark_file(missing, target + b".png")
    assert os.fsencode(caught.value.path) == missing
    assert str(caught.value) == caught.value.path + ": " + caught.value.reason


# ---- Errors as Python's own: file conditions are OSErrors with their
# errno, wrong paths are refused before any file is touched.

def _existing_output(root, sample):
    (root / "taken.png").write_bytes(b"kept")
    return lambda: skinmark.write(root / "taken.png", sample), root / "taken.png"


def _folder(root, sample):
    (root / "folder.png").mkdir()
    return lambda: skinmark.read(root / "folder.png"), root / "folder.png"


def _unwritable_folder(root, sample):
    (root / "locked").mkdir(mode=0o500)
    return lambda: skinmark.mark_file(SAMPLE, root / "locked/out.png"), root / "locked/out.png"


FILE_CONDITIONS = {
    "read a missing file": (lambda root, sample: (
        lambda: skinmark.read(root / "missing.png"), root / "missing.png"),
        FileNotFoundError, "ENOENT"),
    "read a folder": (_folder, IsADirectoryError, "EISDIR"),
    "mark a missing file": (lambda root, sample: (
        lambda: skinmark.mark_file(root / "missing.png", root / "out.png"),
        root / "missing.png"), FileNotFoundError, "ENOENT"),
    "write into a missing folder": (lambda root, sample: (
        lambda: skinmark.write(root / "no/out.png", sample), root / "no/out.png"),
        FileNotFoundError, "ENOENT"),
    "write over an existing output": (_existing_output, FileExistsError, "EEXIST"),
    "write into a folder without permission": (_unwritable_folder, PermissionError, "EACCES"),
}


@pytest.mark.parametrize("make, python_error, errno_name", FILE_CONDITIONS.values(),
                         ids=FILE_CONDITIONS.keys())
def test_file_conditions_are_the_oserrors_python_raises(tmp_path, sample, make, python_error,
                                                        errno_name):
    if errno_name == "EACCES" and os.geteuid() == 0:
        pytest.skip("root writes into any folder")
    call, path = make(tmp_path, sample)
    with pytest.raises(python_error) as caught:
        call()
    error = caught.value
    assert isinstance(error, skinmark.SkinmarkError)
    assert error.errno == getattr(errno, errno_name)
    assert error.filename == error.path == str(path)
    assert error.strerror == error.reason
    # The batch tool's wording stays the text, and survives pickling (Dask
    # ships errors between processes).
    assert str(error) == f"{path}: {error.reason}"
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.errno, again.filename, again.path, again.reason) == (
        type(error), str(error), error.errno, error.filename, error.path, error.reason)


def test_other_failures_are_skinmark_errors_without_an_errno(bad_files):
    with pytest.raises(skinmark.SkinmarkError, match="not a picture") as caught:
        skinmark.read(bad_files / "junk.jpg")
    assert type(caught.value) is skinmark.SkinmarkError
    assert caught.value.errno is None
    assert isinstance(caught.value, OSError)


PATH_CALLS = {
    "read": lambda path, root, sample: skinmark.read(path),
    "write": lambda path, root, sample: skinmark.write(path, sample),
    "mark_file input": lambda path, root, sample: skinmark.mark_file(path, root / "out.png"),
    "mark_file output": lambda path, root, sample: skinmark.mark_file(SAMPLE, path),
    "mark_files inputs": lambda path, root, sample: skinmark.dask.mark_files([path], root / "out"),
    "mark_files output_dir": lambda path, root, sample: skinmark.dask.mark_files([SAMPLE], path),
}


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
@pytest.mark.parametrize("kind", ["str", "bytes", "PathLike"])
def test_a_path_with_a_nul_byte_is_refused(tmp_path, sample, monkeypatch, call, kind):
    # Cut at the NUL, the name would be "a" in the working folder.
    monkeypatch.chdir(tmp_path)
    path = {"str": "a\0.png", "bytes": b"a\0.png", "PathLike": pathlib.Path("a\0.png")}[kind]
    with pytest.raises(ValueError, match="NUL"):
        call(path, tmp_path, sample)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("call", PATH_CALLS.values(), ids=PATH_CALLS.keys())
def test_a_path_of_another_type_is_refused(tmp_path, sample, call):
    with pytest.raises(TypeError, match="str, bytes or os.PathLike"):
        call(3.5, tmp_path, sample)


@pytest.mark.parametrize("shape", [(0, 4, 3), (4, 0, 3), (0, 0, 4)])
def test_writing_an_image_without_pixels_is_refused(tmp_path, shape):
    with pytest.raises(ValueError, match=r"no pixels .*no picture to write"):
        skinmark.write(tmp_path / "empty.png", np.zeros(shape, np.uint8))
    assert os.listdir(tmp_path) == []
