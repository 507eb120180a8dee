"""skinmark.Rule, DEFAULT_RULE, rule= on mark, mask, count and is_skin, and
skinmark.explain: every result against a numpy form of the integer HSV rule
written here, rule files read back, and bad values refused."""

import json

import numpy as np
import pytest

import skinmark

BLUE_BGR = np.array([255, 0, 0], np.uint8)


def truncated_division(num, den):
    """num / den truncated toward zero, as C++ divides."""
    return np.sign(num) * (np.abs(num) // den)


def oracle_hsv(image_bgr):
    """h, s, v of every pixel: each sector formula in turn, a later one
    standing on a tie for the maximum; negative hues wrapped once."""
    b, g, r = (image_bgr[..., k].astype(np.int64) for k in range(3))
    top = np.maximum(np.maximum(r, g), b)
    d = top - np.minimum(np.minimum(r, g), b)
    safe = np.where(d == 0, 1, d)
    hue = np.zeros_like(top)
    hue = np.where(r == top, truncated_division((g - b) * 60, safe), hue)
    hue = np.where(g == top, truncated_division((b - r) * 60, safe) + 120, hue)
    hue = np.where(b == top, truncated_division((r - g) * 60, safe) + 240, hue)
    hue = np.where(hue < 0, hue + 360, hue)
    hue = np.where(d == 0, 0, hue)
    saturation = np.where(d == 0, 0, d * 255 // np.where(top == 0, 1, top))
    return hue, saturation, top


def oracle_fails(image_bgr, hue, saturation, value):
    """(hue fails, saturation fails, value fails) per pixel for the ranges."""
    h, s, v = oracle_hsv(image_bgr)
    low, high = hue
    hue_holds = (low <= h) & (h <= high) if low <= high else (h >= low) | (h <= high)
    return (~hue_holds, (s < saturation[0]) | (s > saturation[1]),
            (v < value[0]) | (v > value[1]))


def oracle_mask(image_bgr, rule):
    fails = oracle_fails(image_bgr, rule.hue, rule.saturation, rule.value)
    return np.where(fails[0] | fails[1] | fails[2], 0, 255).astype(np.uint8)


def random_rule(rng):
    return skinmark.Rule(hue=tuple(int(x) for x in rng.integers(0, 360, 2)),
                         saturation=tuple(sorted(int(x) for x in rng.integers(0, 256, 2))),
                         value=tuple(sorted(int(x) for x in rng.integers(0, 256, 2))))


RULES = [
    skinmark.DEFAULT_RULE,
    skinmark.Rule(hue=(340, 20)),
    skinmark.Rule(hue=(359, 0), saturation=(0, 0), value=(255, 255)),
    skinmark.Rule(hue=(0, 359), saturation=(0, 255), value=(0, 255)),
] + [random_rule(np.random.default_rng(seed)) for seed in (1, 2, 3)]


@pytest.fixture(scope="module")
def picture():
    """Random colours, with greys and channel ties mixed in."""
    rng = np.random.default_rng(7)
    image = rng.integers(0, 256, (97, 131, 3), dtype=np.uint8)
    image[::5, ::3] = image[::5, ::3, :1]
    image[1::7, :, 1] = image[1::7, :, 2]
    image[0, 0] = 255  # white: the only skin of a rule for value 255 and saturation 0
    return image


@pytest.mark.parametrize("rule", RULES, ids=repr)
@pytest.mark.parametrize("order", ["bgr", "rgb"])
def test_every_function_judges_by_its_rule(picture, rule, order):
    expected_mask = oracle_mask(picture, rule)
    skin = expected_mask == 255
    expected_marked = np.where(skin[..., None], picture, BLUE_BGR)
    image = picture if order == "bgr" else np.ascontiguousarray(picture[..., ::-1])
    marked = skinmark.mark(image, order=order, rule=rule)
    np.testing.assert_array_equal(marked if order == "bgr" else marked[..., ::-1],
                                  expected_marked)
    np.testing.assert_array_equal(skinmark.mask(image, order=order, rule=rule), expected_mask)
    assert skinmark.count(image, order=order, threads=2, rule=rule) == int(skin.sum())
    fails = oracle_fails(picture, rule.hue, rule.saturation, rule.value)
    for y, x in [(0, 0), (5, 3), (8, 17), (50, 60), (96, 130), (1, 77)]:
        b, g, r = (int(c) for c in picture[y, x])
        h, s, v = (int(a[y, x]) for a in oracle_hsv(picture))
        assert skinmark.is_skin(r, g, b, rule=rule) == bool(skin[y, x])
        assert skinmark.explain(r, g, b, rule=rule) == {
            "r": r, "g": g, "b": b, "h": h, "s": s, "v": v, "skin": bool(skin[y, x]),
            "fails": [name for name, failed in zip(("hue", "saturation", "value"), fails)
                      if failed[y, x]],
        }


def test_the_default_rule_is_the_functions_default(picture):
    assert skinmark.DEFAULT_RULE == skinmark.Rule()
    assert skinmark.DEFAULT_RULE == skinmark.Rule(hue=(0, 33), saturation=(51, 255),
                                                  value=(0, 255))
    np.testing.assert_array_equal(skinmark.mask(picture, rule=None), skinmark.mask(picture))
    np.testing.assert_array_equal(skinmark.mark(picture, rule=skinmark.DEFAULT_RULE),
                                  skinmark.mark(picture))
    # The command line's example, key for key and in its order.
    explained = skinmark.explain(255, 145, 0)
    assert list(explained) == ["r", "g", "b", "h", "s", "v", "skin", "fails"]
    assert explained == {"r": 255, "g": 145, "b": 0, "h": 34, "s": 255, "v": 255,
                         "skin": False, "fails": ["hue"]}


def test_a_rule_is_an_immutable_value():
    rule = skinmark.Rule(hue=(340, 20), value=[10, 200])
    assert rule.hue == (340, 20) and rule.saturation == (51, 255) and rule.value == (10, 200)
    assert repr(rule) == "skinmark.Rule(hue=(340, 20), saturation=(51, 255), value=(10, 200))"
    assert rule == skinmark.Rule(hue=(340, 20), saturation=(51, 255), value=(10, 200))
    assert rule != skinmark.DEFAULT_RULE and rule != (340, 20)
    assert len({rule, skinmark.Rule(hue=(340, 20), value=(10, 200)), skinmark.DEFAULT_RULE}) == 2
    for name in ("hue", "saturation", "value", "other"):
        with pytest.raises(AttributeError):
            setattr(rule, name, (0, 1))
    with pytest.raises(AttributeError):
        del rule.hue
    assert rule.hue == (340, 20)
    import pickle
    assert pickle.loads(pickle.dumps(rule)) == rule


@pytest.mark.parametrize("ranges, says", [
    (dict(hue=(0, 360)), "hue 360 is outside 0..359"),
    (dict(hue=(-1, 33)), "hue -1 is outside 0..359"),
    (dict(saturation=(200, 100)), "saturation 200:100: MIN is above MAX"),
    (dict(saturation=(51, 256)), "saturation 256 is outside 0..255"),
    (dict(value=(9, 8)), "value 9:8: MIN is above MAX"),
    (dict(value=(1.5, 3)), "value must be a pair"),
    (dict(hue=(True, 3)), "hue must be a pair"),
    (dict(hue=5), "hue must be a pair"),
    (dict(saturation="51"), "saturation must be a pair"),
    (dict(value=(1, 2, 3)), "value must be a pair"),
    (dict(value=(0, 2**40)), "value 1099511627776 is outside 0..255"),
    (dict(hue=(-2**70, 3)), "hue -1180591620717411303424 is outside 0..359"),
])
def test_bad_ranges_raise_value_error_naming_the_field(ranges, says):
    with pytest.raises(ValueError, match=says):
        skinmark.Rule(**ranges)


def test_rule_arguments_are_checked(picture):
    for call in (lambda: skinmark.mark(picture, rule=(0, 33)),
                 lambda: skinmark.mask(picture, rule="default"),
                 lambda: skinmark.count(picture, rule={}),
                 lambda: skinmark.is_skin(1, 2, 3, rule=5),
                 lambda: skinmark.explain(1, 2, 3, rule=[0, 33])):
        with pytest.raises(TypeError, match="skinmark.Rule"):
            call()
    with pytest.raises(ValueError, match="r, g and b"):
        skinmark.explain(256, 0, 0)


def test_save_and_load_give_the_same_rule(tmp_path):
    for rule in RULES:
        rule.save(tmp_path / "rule.json")
        assert skinmark.Rule.load(tmp_path / "rule.json") == rule
        assert json.loads((tmp_path / "rule.json").read_text()) == {
            "hue": list(rule.hue), "saturation": list(rule.saturation),
            "value": list(rule.value)}
    (tmp_path / "part.json").write_text('{"hue": [340, 20]}')
    assert skinmark.Rule.load(str(tmp_path / "part.json")) == skinmark.Rule(hue=(340, 20))
    (tmp_path / "empty.json").write_text("{}")
    assert skinmark.Rule.load(tmp_path / "empty.json") == skinmark.DEFAULT_RULE


@pytest.mark.parametrize("content, says", [
    (b'{"hue": [0, 33], "colour": [1, 2]}', r'unknown key "colour"'),
    (b'{"hue": [0, 360]}', "hue 360 is outside 0..359"),
    (b'{"saturation": [200, 100]}', "saturation 200:100: MIN is above MAX"),
    (b'{"value": [9, 8]}', "value 9:8: MIN is above MAX"),
    (b'{"saturation": [0, 99999999999999999999]}', r"saturation: 1e\+20 is not an integer"),
    (b'{"hue": [0.5, 33]}', "hue: 0.5 is not an integer"),
    (b'{"hue": [0, 33.0]}', "hue: 33.0 is not an integer"),
    (b'{"value": ["0", 255]}', 'value: "0" is not an integer'),
    (b'{"value": [true, 255]}', "value: true is not an integer"),
    (b'{"saturation": [51]}', r"saturation: \[51\] is not a range"),
    (b'{"saturation": 51}', "saturation: 51 is not a range"),
    (b'{"hue": [0, 33], "hue": [1, 2]}', '"hue" is given twice'),
    (b'{"hue": [NaN, 3]}', "not JSON"),
    (b'[0, 33]', "a rule is a JSON object"),
    (b'{"hue": [0, 33]', "not JSON"),
    (b'', "not JSON"),
    (b'{"hue": [0, 33]}\xff', "not UTF-8"),
    (b" " * 70000 + b"{}", "larger than 64 KiB"),
])
def test_bad_rule_files_raise_value_error_naming_the_field(tmp_path, content, says):
    path = tmp_path / "rule.json"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=says) as raised:
        skinmark.Rule.load(path)
    assert str(raised.value).startswith(str(path) + ": ")


def test_a_missing_rule_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        skinmark.Rule.load(tmp_path / "missing.json")


@pytest.mark.parametrize("rule", RULES[1:3], ids=repr)
def test_mark_file_judges_by_its_rule(tmp_path, picture, rule):
    import cv2
    cv2.imwrite(str(tmp_path / "in.png"), picture)
    skin = oracle_mask(picture, rule) == 255
    info = skinmark.mark_file(tmp_path / "in.png", tmp_path / "marked.png", rule=rule)
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "marked.png")),
                                  np.where(skin[..., None], picture, BLUE_BGR))
    assert info["skin_pixels"] == int(skin.sum())
    assert info["rule"] == {field: list(getattr(rule, field))
                            for field in ("hue", "saturation", "value")}
    skinmark.mark_file(tmp_path / "in.png", tmp_path / "mask.png", mask=True, rule=rule)
    np.testing.assert_array_equal(cv2.imread(str(tmp_path / "mask.png"), cv2.IMREAD_GRAYSCALE),
                                  oracle_mask(picture, rule))
    with pytest.raises(TypeError, match="skinmark.Rule"):
        skinmark.mark_file(tmp_path / "in.png", tmp_path / "x.png", rule={"hue": (0, 1)})
