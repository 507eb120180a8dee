"""skinmark.mark, mask, count, regions, cover, hsv and is_skin on numpy arrays."""

import os

import numpy as np
import pytest

import skinmark
from conftest import run_cli

BLUE_BGR = np.array([255, 0, 0], np.uint8)


def with_alpha(image: np.ndarray) -> np.ndarray:
    """`image` with a fourth channel that varies from pixel to pixel."""
    index = np.arange(image.shape[0] * image.shape[1], dtype=np.uint32).reshape(image.shape[:2])
    return np.dstack([image, (index * 7 % 251).astype(np.uint8)])


@pytest.mark.parametrize("threads", [1, 0])
@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_every_colour_matches_the_reference(all_colours, reference, order, channels, threads):
    marked, mask = reference
    # In RGB order the same pixels arrive with the channels reversed; the
    # result must be the reference's, reversed the same way. A fourth
    # channel (alpha, padding) comes out as it went in.
    image = all_colours if order == "bgr" else np.ascontiguousarray(all_colours[..., ::-1])
    expected = marked if order == "bgr" else marked[..., ::-1]
    if channels == 4:
        image = with_alpha(image)
        expected = np.dstack([expected, image[..., 3]])
    np.testing.assert_array_equal(skinmark.mark(image, order=order, threads=threads), expected)
    np.testing.assert_array_equal(skinmark.mask(image, order=order, threads=threads), mask)
    assert skinmark.count(image, order=order, threads=threads) == np.count_nonzero(mask)


@pytest.fixture(scope="module")
def patch(all_colours):
    """A 211 x 333 piece of the all-colours picture holding skin and not."""
    piece = np.ascontiguousarray(all_colours[1700:1911, 2000:2333])
    assert 0 < skinmark.count(piece) < piece.shape[0] * piece.shape[1]
    return piece


# Views of an HxWxC array. Packed pixels with rows of any stride go to the
# kernels as they are; the others (negative or zero strides, a pixel step
# other than the channel count, channels apart) through numpy's packed copy.
VIEWS = {
    "crop (rows wider than the pixels)": lambda a: a[7:150, 11:301],
    "one row": lambda a: a[5:6],
    "one column": lambda a: a[:, 9:10],
    "rows reversed": lambda a: a[::-1],
    "columns reversed": lambda a: a[:, ::-1],
    "every other column": lambda a: a[:, ::2],
    "odd row and column steps": lambda a: a[1::3, 2::5],
    "channels reversed": lambda a: a[..., ::-1],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "column-major": np.asfortranarray,
    "one row repeated (row stride 0)": lambda a: np.broadcast_to(a[3:4], (50,) + a.shape[1:]),
}


@pytest.fixture(params=[3, 4], ids=["3 channels", "4 channels"])
def picture(request, patch):
    return patch if request.param == 3 else with_alpha(patch)


@pytest.mark.parametrize("order", ["bgr", "rgb"])
@pytest.mark.parametrize("view", VIEWS.values(), ids=VIEWS.keys())
def test_views_give_what_their_packed_copies_give(picture, view, order):
    image = view(picture)
    packed = np.ascontiguousarray(image)
    np.testing.assert_array_equal(skinmark.mark(image, order=order),
                                  skinmark.mark(packed, order=order))
    np.testing.assert_array_equal(skinmark.mask(image, order=order),
                                  skinmark.mask(packed, order=order))
    assert skinmark.count(image, order=order) == skinmark.count(packed, order=order)


def test_three_of_four_channels(patch):
    # A pixel step of 4 bytes over 3 channels: the fourth byte is no part
    # of the picture, and is neither read as a colour nor written.
    buffer = with_alpha(patch)
    alpha = buffer[..., 3].copy()
    image = buffer[..., :3]
    np.testing.assert_array_equal(skinmark.mark(image), skinmark.mark(patch))
    assert skinmark.mark(image, out=image) is image
    np.testing.assert_array_equal(buffer[..., :3], skinmark.mark(patch))
    np.testing.assert_array_equal(buffer[..., 3], alpha)


@pytest.mark.parametrize("view", [v for k, v in VIEWS.items() if "stride 0" not in k],
                         ids=[k for k in VIEWS if "stride 0" not in k])
def test_out_may_be_any_view(picture, view):
    expected = skinmark.mark(view(picture))
    target = view(np.zeros_like(picture))
    assert skinmark.mark(view(picture), out=target) is target
    np.testing.assert_array_equal(target, expected)


@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_alpha_is_kept(patch, order):
    image = with_alpha(patch)
    result = skinmark.mark(image, order=order)
    assert result.shape == image.shape
    np.testing.assert_array_equal(result[..., :3], skinmark.mark(patch, order=order))
    np.testing.assert_array_equal(result[..., 3], image[..., 3])
    np.testing.assert_array_equal(skinmark.mask(image, order=order),
                                  skinmark.mask(patch, order=order))


@pytest.mark.parametrize("view", [lambda a: a, lambda a: a[3:100, 5:200], lambda a: a[::-1, 1::2]],
                         ids=["whole", "crop", "strided"])
def test_in_place(picture, view):
    expected = skinmark.mark(view(picture))
    buffer = picture.copy()
    image = view(buffer)
    assert skinmark.mark(image, out=image) is image
    np.testing.assert_array_equal(image, expected)


# out is the input moved by a few bytes: every input pixel must be read
# before any pixel it shares bytes with is overwritten.
OVERLAPS = {
    "a row down": lambda buffer, rows: (buffer[:rows], buffer[1:rows + 1]),
    "a row up": lambda buffer, rows: (buffer[1:rows + 1], buffer[:rows]),
    "a pixel right": lambda buffer, rows: (buffer[:rows, :-1], buffer[:rows, 1:]),
}


@pytest.mark.parametrize("overlap", OVERLAPS.values(), ids=OVERLAPS.keys())
def test_out_overlapping_the_input(picture, overlap):
    buffer = np.concatenate([picture, picture[:1]])
    image, out = overlap(buffer, picture.shape[0])
    expected = skinmark.mark(image.copy())
    skinmark.mark(image, out=out)
    np.testing.assert_array_equal(out, expected)


def test_read_only_input(patch):
    image = patch.copy()
    image.setflags(write=False)
    np.testing.assert_array_equal(skinmark.mark(image), skinmark.mark(patch))
    with pytest.raises(ValueError, match="read-only"):
        skinmark.mark(image, out=image)


def test_marker_and_kept_pixels(patch):
    marked = skinmark.mark(patch)
    skin = skinmark.mask(patch) == 255
    np.testing.assert_array_equal(marked[skin], patch[skin])
    assert (marked[~skin] == BLUE_BGR).all()


@pytest.mark.parametrize("shape", [(0, 5, 3), (4, 0, 3), (0, 0, 4)])
def test_empty_arrays(shape):
    image = np.zeros(shape, np.uint8)
    assert skinmark.mark(image).shape == shape
    assert skinmark.mask(image).shape == shape[:2]
    assert skinmark.count(image) == 0


WRONG_ARRAYS = {
    "a list": ([[[0, 0, 0]]], TypeError, "numpy array"),
    "a str": ("photo.png", TypeError, "numpy array, not str"),
    "float pixels": (np.zeros((2, 2, 3), np.float32), TypeError, "uint8"),
    "float64 pixels": (np.zeros((2, 2, 3), np.float64), TypeError, "uint8, not float64"),
    "int8 pixels": (np.zeros((2, 2, 3), np.int8), TypeError, "uint8"),
    "grey": (np.zeros((2, 2), np.uint8), ValueError, "HxWx3"),
    "two channels": (np.zeros((2, 2, 2), np.uint8), ValueError, "HxWx3"),
    "four dimensions": (np.zeros((1, 2, 2, 3), np.uint8), ValueError, "HxWx3"),
}


@pytest.mark.parametrize("function", [skinmark.mark, skinmark.mask, skinmark.count])
@pytest.mark.parametrize("array, error, text", WRONG_ARRAYS.values(), ids=WRONG_ARRAYS.keys())
def test_wrong_arrays(function, array, error, text):
    with pytest.raises(error, match=text):
        function(array)


WRONG_ARGUMENTS = {
    "out of another shape": (dict(out=np.zeros((3, 2, 3), np.uint8)), ValueError, "shape"),
    "out of another channel count": (dict(out=np.zeros((2, 2, 4), np.uint8)), ValueError,
                                     "shape"),
    "out of floats": (dict(out=np.zeros((2, 2, 3), np.float64)), TypeError, "uint8"),
    "unknown order": (dict(order="hsv"), ValueError, "order"),
    "negative threads": (dict(threads=-1), ValueError, "thread"),
}


@pytest.mark.parametrize("keywords, error, text", WRONG_ARGUMENTS.values(),
                         ids=WRONG_ARGUMENTS.keys())
def test_wrong_arguments(keywords, error, text):
    with pytest.raises(error, match=text):
        skinmark.mark(np.zeros((2, 2, 3), np.uint8), **keywords)


# Arguments of the wrong type beside a large array: the message says what
# was expected, short, without the array's repr.
WRONG_TYPES = {
    "mark order": (lambda a, path: skinmark.mark(a, order=3), "order must be a str"),
    "mark threads": (lambda a, path: skinmark.mark(a, threads="2"), "threads must be an int, not str"),
    "mask threads": (lambda a, path: skinmark.mask(a, threads=1.5), "threads must be an int, not float"),
    "count order": (lambda a, path: skinmark.count(a, order=None), "order must be a str.*NoneType"),
    "write force": (lambda a, path: skinmark.write(path, a, force="yes"),
                    "force must be True or False, not str"),
    "write order": (lambda a, path: skinmark.write(path, a, order=b"rgb"),
                    "order must be a str.*bytes"),
    "mark_file force": (lambda a, path: skinmark.mark_file(path, path.with_suffix(".jpg"),
                                                           force="no"),
                        "force must be True or False, not str"),
    "mark_file mask": (lambda a, path: skinmark.mark_file(path, path.with_suffix(".jpg"),
                                                          mask=1), "mask must be True or False"),
    "read accept_damaged": (lambda a, path: skinmark.read(path, accept_damaged="no"),
                            "accept_damaged must be True or False, not str"),
    "read keep_alpha": (lambda a, path: skinmark.read(path, keep_alpha=1),
                        "keep_alpha must be True or False, not int"),
}


@pytest.mark.parametrize("call, text", WRONG_TYPES.values(), ids=WRONG_TYPES.keys())
def test_wrong_argument_types_are_named_briefly(tmp_path, call, text):
    with pytest.raises(TypeError, match=text) as caught:
        call(np.zeros((100, 100, 3), np.uint8), tmp_path / "out.png")
    assert len(str(caught.value)) < 300
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("rgb, hsv, skin", [
    ((0, 0, 0), (0, 0, 0), False),
    ((255, 255, 0), (60, 255, 255), False),
    ((224, 172, 105), (33, 135, 224), True),
    ((200, 100, 101), (0, 127, 200), True),
    ((200, 99, 101), (359, 128, 200), False),
])
def test_worked_values(rgb, hsv, skin):
    assert skinmark.hsv(*rgb) == hsv
    assert skinmark.is_skin(*rgb) is skin


@pytest.mark.parametrize("rgb", [(-1, 0, 0), (0, 256, 0), (0, 0, 1000)])
def test_channels_out_of_range(rgb):
    with pytest.raises(ValueError, match="0..255"):
        skinmark.hsv(*rgb)
    with pytest.raises(ValueError, match="0..255"):
        skinmark.is_skin(*rgb)


@pytest.fixture(scope="module")
def region_masks(sample):
    """Masks with ties, holes and diagonal neighbours: the photo's, and a
    random one of 0 and other values."""
    random = np.random.default_rng(7).integers(0, 4, (97, 131)).astype(np.uint8)
    random[random == 1] = 0
    return {"photo": skinmark.mask(sample), "random": random}


@pytest.mark.parametrize("keywords", [{}, dict(min_area=20), dict(max_regions=4),
                                      dict(min_area=3, max_regions=0)], ids=str)
@pytest.mark.parametrize("name", ["photo", "random"])
def test_regions_of_a_mask_are_opencvs(region_masks, region_oracle, name, keywords):
    mask = region_masks[name]
    expected = region_oracle(mask, **keywords)
    assert skinmark.regions(mask, **keywords) == expected
    # Strided views read the same pixels.
    wide = np.zeros((mask.shape[0], mask.shape[1] * 2), np.uint8)
    wide[:, ::2] = mask
    assert skinmark.regions(wide[:, ::2], **keywords) == expected
    assert all(list(region) == ["x", "y", "width", "height", "area", "cx", "cy"]
               for region in expected)


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_regions_of_an_image_are_those_of_its_mask(sample, region_oracle, order, channels):
    image = sample if order == "bgr" else np.ascontiguousarray(sample[..., ::-1])
    if channels == 4:
        image = with_alpha(image)
    found = skinmark.regions(image, order=order, max_regions=50, threads=2)
    assert found == region_oracle(skinmark.mask(sample), max_regions=50)
    assert len(found) == 50


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (4, 0), (0, 3, 3)])
def test_regions_of_nothing_are_none(shape):
    assert skinmark.regions(np.zeros(shape, np.uint8)) == []


REGION_ARGUMENTS = {
    "zero min_area": (dict(min_area=0), ValueError, "min_area must be 1 or more"),
    "min_area of text": (dict(min_area="2"), TypeError, "min_area must be an int, not str"),
    "negative max_regions": (dict(max_regions=-1), ValueError, "max_regions must be 0 or more"),
    "max_regions of a float": (dict(max_regions=1.0), TypeError,
                               "max_regions must be an int or None, not float"),
    "negative threads": (dict(threads=-1), ValueError, "thread"),
    "unknown order": (dict(order="hsv"), ValueError, "order"),
}


@pytest.mark.parametrize("keywords, error, text", REGION_ARGUMENTS.values(),
                         ids=REGION_ARGUMENTS.keys())
def test_regions_refuses_wrong_arguments(keywords, error, text):
    with pytest.raises(error, match=text):
        skinmark.regions(np.zeros((2, 2, 3), np.uint8), **keywords)


@pytest.mark.parametrize("image, error, text", [
    (np.zeros((2, 2), np.uint16), TypeError, "uint8"),
    (np.zeros((2, 2, 2), np.uint8), ValueError, "HxW, HxWx3 or HxWx4"),
    ([[0, 255]], TypeError, "numpy array"),
])
def test_regions_refuses_what_is_no_image_or_mask(image, error, text):
    with pytest.raises(error, match=text):
        skinmark.regions(image)


def cover_oracle(image, boxes, mode, block=16, colour=(0, 0, 0)):
    """`image` (BGR) with `boxes` covered as skinmark.cover promises, box
    after box: block means, a plain box blur from the box's own pixels, or
    the colour (R, G, B)."""
    out = image.copy()
    for x, y, w, h in boxes:
        box = out[y:y + h, x:x + w].astype(np.int64)
        if mode == "fill":
            box[:] = colour[::-1]
        elif mode == "pixelate":
            for by in range(0, h, block):
                for bx in range(0, w, block):
                    cell = box[by:by + block, bx:bx + block]
                    n = cell.shape[0] * cell.shape[1]
                    cell[:] = (cell.sum(axis=(0, 1)) + n // 2) // n
        else:
            r = max(1, max(w, h) // 8)
            k = 2 * r + 1
            for _ in range(3):
                for axis in (1, 0):
                    pad = [(0, 0)] * 3
                    pad[axis] = (r + 1, r)
                    sums = np.cumsum(np.pad(box, pad, mode="edge"), axis=axis)
                    upper = np.take(sums, range(k, k + box.shape[axis]), axis=axis)
                    lower = np.take(sums, range(0, box.shape[axis]), axis=axis)
                    box = (upper - lower + k // 2) // k
        out[y:y + h, x:x + w] = box
    return out


def grown_boxes(mask, region_oracle, min_area, margin):
    height, width = mask.shape
    boxes = []
    for r in region_oracle(mask, min_area=min_area):
        x0, y0 = max(0, r["x"] - margin), max(0, r["y"] - margin)
        x1 = min(width, r["x"] + r["width"] + margin)
        y1 = min(height, r["y"] + r["height"] + margin)
        boxes.append((x0, y0, x1 - x0, y1 - y0))
    return boxes


@pytest.mark.parametrize("keywords", [
    dict(mode="fill"),
    dict(mode="fill", colour=(255, 128, 1), margin=5, min_area=30),
    dict(mode="pixelate", block=7, margin=3),
    dict(mode="blur", min_area=200),
    dict(mode="blur", margin=10, min_area=1000),
], ids=str)
def test_cover_is_the_oracles(sample, region_oracle, keywords):
    covered = skinmark.cover(sample, **keywords)
    boxes = grown_boxes(skinmark.mask(sample), region_oracle, keywords.get("min_area", 1),
                        keywords.get("margin", 0))
    inside = np.zeros(sample.shape[:2], bool)
    for x, y, w, h in boxes:
        inside[y:y + h, x:x + w] = True
    assert inside.any() and not inside.all()
    assert np.array_equal(covered[~inside], sample[~inside])
    oracle_keywords = {key: keywords[key] for key in ("block", "colour") if key in keywords}
    assert np.array_equal(covered, cover_oracle(sample, boxes, keywords["mode"], **oracle_keywords))
    if keywords["mode"] == "blur":
        x, y, w, h = boxes[0]
        def detail(a):
            a = a[y:y + h, x:x + w].astype(np.int64)
            return np.abs(np.diff(a, axis=0)).sum() + np.abs(np.diff(a, axis=1)).sum()
        assert detail(covered) * 10 < detail(sample)


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_cover_in_every_layout_is_the_command_lines(sample, tmp_path, order, channels):
    import cv2

    cv2.imwrite(str(tmp_path / "in.png"), sample)
    done = run_cli("--cover", "pixelate", "--cover-margin", "2", "-o", "out", "in.png",
                   cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    expected = cv2.imread(str(tmp_path / "out/in.png"), cv2.IMREAD_COLOR)
    image = sample if order == "bgr" else np.ascontiguousarray(sample[..., ::-1])
    if order == "rgb":
        expected = expected[..., ::-1]
    if channels == 4:
        image = with_alpha(image)
        expected = np.dstack([expected, image[..., 3]])
    before = image.copy()
    covered = skinmark.cover(image, mode="pixelate", margin=2, order=order, threads=2)
    assert np.array_equal(covered, expected)
    assert np.array_equal(image, before)


@pytest.mark.parametrize("keywords, error, text", [
    (dict(mode="smudge"), ValueError, "mode must be"),
    (dict(mode=1), TypeError, "mode must be a str"),
    (dict(margin=-1), ValueError, "margin must be from 0"),
    (dict(block=0), ValueError, "block must be from 1"),
    (dict(min_area=0), ValueError, "min_area must be from 1"),
    (dict(colour=(0, 0)), ValueError, "colour must be 3 ints"),
    (dict(colour=(0, 0, 256)), ValueError, "colour must be 3 ints"),
    (dict(colour="#000000"), ValueError, "colour must be 3 ints"),
    (dict(threads=-1), ValueError, "thread"),
    (dict(order="hsv"), ValueError, "order"),
], ids=str)
def test_cover_refuses_wrong_arguments(keywords, error, text):
    with pytest.raises(error, match=text):
        skinmark.cover(np.zeros((2, 2, 3), np.uint8), **keywords)


@pytest.mark.parametrize("shape", [(0, 0, 3), (0, 5, 3), (4, 0, 4)])
def test_cover_of_nothing_is_nothing(shape):
    assert skinmark.cover(np.zeros(shape, np.uint8)).shape == shape
