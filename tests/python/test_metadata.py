"""The ICC profile and EXIF an input carries into the batch tool's outputs,
made and read back by Pillow (an independent reader and writer)."""

import io
import struct
import subprocess
import zlib

import pytest
from PIL import Image, ImageCms

import skinmark
from conftest import CLI, run_cli

MAKE, MODEL, ORIENTATION = 0x010F, 0x0110, 0x0112
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
# Stored 40 x 20; orientation 6 asks for a quarter turn to 20 x 40.
STORED = (40, 20)
TURNED = (20, 40)
INPUTS = {"jpg": "JPEG", "png": "PNG", "webp": "WEBP", "tif": "TIFF"}
OUTPUTS = ["png", "jpg", "webp", "tiff"]


def exif_block(order="<", orientation=6, orientation_type=3, make_offset=None, ifd_offset=8):
    """"Exif\\0\\0" and a TIFF structure built by hand: Make, Model and
    Orientation in the first directory, the strings after it."""
    mark = b"II" if order == "<" else b"MM"
    entries = 3
    strings_at = ifd_offset + 2 + 12 * entries + 4
    make, model = b"Canon\0", b"EOS R5\0"
    head = mark + struct.pack(order + "HI", 42, ifd_offset)
    ifd = struct.pack(order + "H", entries)
    ifd += struct.pack(order + "HHII", MAKE, 2, len(make),
                       strings_at if make_offset is None else make_offset)
    ifd += struct.pack(order + "HHII", MODEL, 2, len(model), strings_at + len(make))
    if orientation_type == 3:
        value = struct.pack(order + "HH", orientation, 0)
    else:
        value = struct.pack(order + "I", orientation)
    ifd += struct.pack(order + "HHI", ORIENTATION, orientation_type, 1) + value
    ifd += struct.pack(order + "I", 0)
    return b"Exif\0\0" + head + ifd + make + model


def make_input(path, icc=SRGB, exif=None, mode="RGB"):
    fmt = INPUTS[path.suffix[1:]]
    picture = Image.new(mode, STORED, (200, 150, 120) if mode == "RGB" else 170)
    extra = {}
    if icc is not None:
        extra["icc_profile"] = icc
    if exif is not None:
        extra["exif"] = exif
    picture.save(path, fmt, **extra)
    return path


def metadata_of(path):
    """(ICC profile, {tag: value} of the EXIF) as Pillow reads them."""
    with Image.open(path) as picture:
        picture.load()
        return picture.info.get("icc_profile"), dict(picture.getexif()), picture.size


def mark(tmp_path, source, *options, output_format="png"):
    out = tmp_path / "out"
    result = run_cli("-q", "--format", output_format, "-o", out, *options, source)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    (written,) = out.iterdir()
    return written


@pytest.mark.parametrize("output_format", OUTPUTS)
@pytest.mark.parametrize("input_format", list(INPUTS))
def test_outputs_keep_the_profile_and_exif(tmp_path, input_format, output_format):
    source = make_input(tmp_path / f"in.{input_format}", exif=exif_block())
    icc, exif, size = metadata_of(mark(tmp_path, source, output_format=output_format))
    assert icc == SRGB
    # A TIFF holds its EXIF as tags of its own, not as a block: neither read
    # nor written. The JPEG and PNG decoders turn the pixels upright, the
    # WebP decoder (as cv::imread) does not, and the EXIF then says as much.
    turned = input_format in ("jpg", "png", "tif")
    assert size == (TURNED if turned else STORED)
    if output_format == "tiff" or input_format == "tif":
        assert MAKE not in exif and MODEL not in exif and exif.get(ORIENTATION, 1) == 1
    else:
        assert exif[MAKE] == "Canon" and exif[MODEL] == "EOS R5"
        assert exif[ORIENTATION] == (1 if turned else 6)


@pytest.mark.parametrize("order", ["<", ">"])
@pytest.mark.parametrize("input_format", ["jpg", "png"])
def test_the_orientation_is_reset_in_either_byte_order_unless_not_turned(tmp_path, order,
                                                                         input_format):
    source = make_input(tmp_path / f"in.{input_format}", exif=exif_block(order))
    for options, orientation, size in [((), 1, TURNED), (("--no-rotate",), 6, STORED)]:
        icc, exif, got = metadata_of(mark(tmp_path / str(orientation), source, *options))
        assert (exif[ORIENTATION], got, exif[MAKE]) == (orientation, size, "Canon")
        assert icc == SRGB


@pytest.mark.parametrize("output_format", OUTPUTS)
def test_strip_drops_the_profile_and_exif(tmp_path, output_format):
    source = make_input(tmp_path / "in.jpg", exif=exif_block())
    icc, exif, _ = metadata_of(mark(tmp_path, source, "--strip", output_format=output_format))
    assert icc is None
    assert MAKE not in exif and exif.get(ORIENTATION, 1) == 1


@pytest.mark.parametrize(
    "profile, mode, options, kept",
    [
        (SRGB, "RGB", ["--mask"], False),  # a mask is in no colour space of the photo's
        (SRGB[:16] + b"GRAY" + SRGB[20:], "L", [], False),  # a grey profile on colour output
        (SRGB[:16] + b"CMYK" + SRGB[20:], "RGB", [], False),
        (b"not a profile, passed on as bytes", "RGB", [], True),
        (b"not a profile, passed on as bytes", "RGB", ["--mask"], False),
    ],
    ids=["mask", "grey", "cmyk", "malformed", "malformed-mask"],
)
@pytest.mark.parametrize("output_format", ["png", "webp"])
def test_which_outputs_take_the_profile(tmp_path, profile, mode, options, kept, output_format):
    source = make_input(tmp_path / "in.jpg", icc=profile, exif=exif_block(), mode=mode)
    icc, exif, _ = metadata_of(mark(tmp_path, source, *options, output_format=output_format))
    assert icc == (profile if kept else None)
    # The EXIF block goes with masks too: it says where and when, not how
    # colours look.
    assert exif[MAKE] == "Canon" and exif[ORIENTATION] == 1


@pytest.mark.parametrize(
    "bad",
    [
        exif_block(ifd_offset=4000),  # the first directory beyond the block
        exif_block(make_offset=0xFFFFFF00),  # a string beyond the block
        exif_block()[:30],  # cut off inside the directory
        b"Exif\0\0XX*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0",  # no byte order
        exif_block(orientation_type=4),  # an orientation that is no SHORT
    ],
    ids=["directory", "string", "cut", "order", "long-orientation"],
)
@pytest.mark.parametrize("output_format", ["png", "jpg", "webp"])
def test_a_malformed_exif_is_dropped_and_the_rest_kept(tmp_path, bad, output_format):
    source = tmp_path / "in.jpg"
    make_input(source, exif=bad)
    icc, exif, _ = metadata_of(mark(tmp_path, source, output_format=output_format))
    assert icc == SRGB
    assert exif == {}


def png_with_chunk(path, kind, data):
    """A small PNG with one more chunk before its image data."""
    buffer = io.BytesIO()
    Image.new("RGB", STORED, (200, 150, 120)).save(buffer, "PNG")
    png = buffer.getvalue()
    chunk = struct.pack(">I", len(data)) + kind + data
    chunk += struct.pack(">I", zlib.crc32(kind + data))
    at = 8 + 25  # after the signature and IHDR
    path.write_bytes(png[:at] + chunk + png[at:])
    return path


def test_oversized_metadata_is_dropped_without_an_error(tmp_path):
    # A 17 MiB profile in a TIFF, a 70000-byte EXIF block in a PNG: beyond
    # the limits (16 MiB, and what a JPEG's APP1 marker holds).
    big_profile = SRGB + bytes(17 * 1024 * 1024)
    tiff = make_input(tmp_path / "big.tif", icc=big_profile)
    icc, _, _ = metadata_of(mark(tmp_path / "a", tiff))
    assert icc is None
    block = exif_block(orientation=1)[6:]
    png = png_with_chunk(tmp_path / "big.png", b"eXIf", block + bytes(70000 - len(block)))
    assert Image.open(png).getexif()[MAKE] == "Canon"
    icc, exif, _ = metadata_of(mark(tmp_path / "b", png))
    assert exif == {}
    # Just within the limit it is kept.
    png = png_with_chunk(tmp_path / "fits.png", b"eXIf", block + bytes(65527 - len(block)))
    for output_format in ["png", "jpg", "webp"]:
        _, exif, _ = metadata_of(mark(tmp_path / output_format, png, output_format=output_format))
        assert exif[MAKE] == "Canon"


def test_standard_input_and_output_keep_them(tmp_path):
    source = make_input(tmp_path / "in.jpg", exif=exif_block())
    with open(source, "rb") as given:
        result = subprocess.run([str(CLI), "--stdout", "--format", "png", "-"], stdin=given,
                                capture_output=True, check=True)
    with Image.open(io.BytesIO(result.stdout)) as picture:
        assert picture.info["icc_profile"] == SRGB
        assert picture.getexif()[ORIENTATION] == 1


@pytest.mark.parametrize("strip", [False, True])
def test_mark_file_keeps_them_unless_strip(tmp_path, strip):
    source = make_input(tmp_path / "in.jpg", exif=exif_block())
    skinmark.mark_file(source, tmp_path / "out.png", strip=strip)
    icc, exif, _ = metadata_of(tmp_path / "out.png")
    assert (icc, exif.get(MAKE)) == ((None, None) if strip else (SRGB, "Canon"))
