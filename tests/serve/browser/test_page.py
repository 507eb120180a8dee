"""The page of `skinmark serve` in headless Chromium, against a real server.
Every figure, verdict and pixel the page shows is checked against the batch
tool's own output for the same input and rule."""

import json
import pathlib
import urllib.error
import urllib.request

import cv2
import numpy as np
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import (
    ARTEFACTS,
    DATA as DATA_DIR,
    SAMPLE,
    Server,
    all_by_test,
    by_test,
    cli,
    cli_json_lines,
    image_of,
    load,
    rule_key,
    rule_options,
    wait,
)

DEFAULT = {"hue": (0, 33), "saturation": (51, 255), "value": (0, 255)}
PICTURES = {"sample.bmp", "sub/palette.png", "camera.png"}


def open_picture(driver, name):
    (card,) = [c for c in all_by_test(driver, "picture") if c.get_attribute("data-name") == name]
    card.click()
    wait(driver, lambda d: by_test(d, "viewer").get_attribute("data-state") == "ready", f"{name} did not open")


def shows_rule(driver, element, key):
    return by_test(driver, element).get_attribute("data-rule") == key


def wait_rule(driver, key, elements=("marked", "ratio")):
    for element in elements:
        wait(driver, lambda d: shows_rule(d, element, key), f"{element} never showed {key}")


def cli_marked(tmp_path, picture, rule, mask=False):
    out = tmp_path / ("mask" if mask else "marked")
    cli(*rule_options(**rule), *(["--mask"] if mask else []), "-o", out, picture)
    return cv2.imread(str(out / (pathlib.Path(picture).stem + ".png")), cv2.IMREAD_COLOR)


def test_gallery_lists_every_input_with_its_ratio_and_errors(page, server, photos, tmp_path):
    load(page, server)
    expected = cli_json_lines("-r", "-o", tmp_path, photos)
    cards = all_by_test(page, "picture")
    assert {card.get_attribute("data-name") for card in cards} == PICTURES
    for card in cards:
        name = card.get_attribute("data-name")
        assert float(card.get_attribute("data-ratio")) == pytest.approx(
            expected[pathlib.Path(name).name]["skin_ratio"], abs=1e-12
        ), name
        thumbnail = card.find_element(By.TAG_NAME, "img")
        wait(page, lambda d: page.execute_script("return arguments[0].complete && arguments[0].naturalWidth", thumbnail), f"{name}: no thumbnail")

    # The damaged file is a card of its own with the batch tool's message.
    (error,) = all_by_test(page, "error-card")
    assert error.get_attribute("data-name") == "broken.jpg"
    assert error.text.splitlines()[-1].startswith("skinmark: error: ")
    assert expected["broken.jpg"]["error"] in error.text

    # Every ratio is counted once, in its tenth.
    bars = page.find_elements(By.CSS_SELECTOR, '[data-test="histogram"] rect')
    counts = [int(bar.get_attribute("data-count")) for bar in bars]
    wanted = [0] * 10
    for name in PICTURES:
        wanted[min(9, int(expected[pathlib.Path(name).name]["skin_ratio"] * 10))] += 1
    assert counts == wanted

    by_ratio = sorted(PICTURES, key=lambda n: (-expected[pathlib.Path(n).name]["skin_ratio"], n))
    orders = {"name": sorted(PICTURES), "ratio-desc": by_ratio, "ratio-asc": sorted(PICTURES, key=lambda n: (expected[pathlib.Path(n).name]["skin_ratio"], n))}
    for order, names in orders.items():
        Select(by_test(page, "sort")).select_by_value(order)
        assert [c.get_attribute("data-name") for c in all_by_test(page, "picture")] == names, order


def hover_pixel(driver, x, y):
    """Moves the pointer over the centre of picture pixel (x, y) and returns
    the pixel under the point where the browser put the pointer (pointer
    positions are whole CSS pixels), from the picture's place on the page."""
    driver.execute_script(
        "document.addEventListener('pointermove', e => { window.testPointer = [e.clientX, e.clientY]; })")
    dx, dy = driver.execute_script(
        """
        const img = document.querySelector('[data-test="marked"]');
        const r = img.getBoundingClientRect();
        const v = document.querySelector('[data-test="viewer"]').getBoundingClientRect();
        return [r.left + (arguments[0] + 0.5) * r.width / img.naturalWidth - (v.left + v.width / 2),
                r.top + (arguments[1] + 0.5) * r.height / img.naturalHeight - (v.top + v.height / 2)];
        """,
        x,
        y,
    )
    ActionChains(driver).move_to_element_with_offset(by_test(driver, "viewer"), round(dx), round(dy)).perform()
    wait(driver, lambda d: d.execute_script("return window.testPointer"), "no pointer move")
    return driver.execute_script(
        """
        const img = document.querySelector('[data-test="marked"]');
        const r = img.getBoundingClientRect();
        const [cx, cy] = window.testPointer;
        return [Math.floor((cx - r.left) * img.naturalWidth / r.width),
                Math.floor((cy - r.top) * img.naturalHeight / r.height)];
        """
    )


def inspector_field(driver, name):
    return by_test(driver, "inspector").find_element(By.CSS_SELECTOR, f'[data-field="{name}"]').text


# zoom, a drag of the picture (pan), the pixel aimed at, the rule.
@pytest.mark.parametrize(
    "zoom, pan, x, y, rule",
    [
        ("zoom-fit", None, 100, 200, DEFAULT),  # not skin: hue and saturation fail
        ("zoom-fit", None, 256, 150, DEFAULT),
        ("zoom-100", None, 300, 300, DEFAULT),
        ("zoom-fit", None, 3, 3, {"hue": (340, 20), "saturation": (10, 30), "value": (5, 200)}),
        ("zoom-fit", None, 508, 508, DEFAULT),
        ("zoom-400", None, 250, 260, DEFAULT),
        ("zoom-400", (120, 200), 150, 150, DEFAULT),  # in view only once panned
    ],
)
def test_inspector_explains_the_pixel_under_the_pointer(page, server, photos, zoom, pan, x, y, rule):
    load(page, server, "&" + rule_key(**rule))
    open_picture(page, "sample.bmp")
    by_test(page, zoom).click()
    if pan:
        ActionChains(page).move_to_element_with_offset(by_test(page, "viewer"), -150, 0).click_and_hold().move_by_offset(*pan).release().perform()
    at_x, at_y = hover_pixel(page, x, y)
    assert abs(at_x - x) <= 1 and abs(at_y - y) <= 1
    inspector = by_test(page, "inspector")
    wait(page, lambda d: inspector.get_attribute("data-state") == "ready" and inspector.get_attribute("data-x") is not None, "the inspector stayed empty")
    assert (int(inspector.get_attribute("data-x")), int(inspector.get_attribute("data-y"))) == (at_x, at_y)
    assert inspector.get_attribute("data-rule") == rule_key(**rule)

    picture = photos / "sample.bmp"
    at = f"{at_x},{at_y}"
    line = cli("explain", *rule_options(**rule), "--at", at, picture).stdout.strip()
    figures = json.loads(cli("explain", "--json", *rule_options(**rule), "--at", at, picture).stdout)
    assert inspector_field(page, "text") == line
    for name in ("x", "y"):
        assert inspector_field(page, name) == str(at_x if name == "x" else at_y)
    for name in ("r", "g", "b", "h", "s", "v"):
        assert inspector_field(page, name) == str(figures[name]), name
    assert inspector_field(page, "verdict") == ("skin" if figures["skin"] else "not skin")
    phrases = [li.text for li in by_test(page, "inspector").find_elements(By.CSS_SELECTOR, '[data-field="failing"] li')]
    # The failing phrases are the CLI line's own, in its order.
    assert len(phrases) == len(figures["fails"])
    assert [p.split()[0] for p in phrases] == figures["fails"]
    if phrases:
        assert line.endswith("not skin: " + ", ".join(phrases))


def press(element, key, times):
    element.send_keys(*([key] * times))


def type_number(element, text):
    element.send_keys(Keys.CONTROL, "a")
    element.send_keys(text)


# Each case moves controls as a user does (arrow keys on a slider, typing in
# its number field) and names the rule that results.
MOVES = [
    ("hue-max slider", [("hue-max", Keys.ARROW_RIGHT, 7)], {"hue": (0, 40)}),
    ("saturation-min slider", [("saturation-min", Keys.ARROW_LEFT, 21)], {"saturation": (30, 255)}),
    ("value-min field", [("value-min-number", "60", None)], {"value": (60, 255)}),
    ("hue wraps", [("hue-min-number", "340", None), ("hue-max-number", "20", None)], {"hue": (340, 20)}),
    ("value-max slider", [("value-max", Keys.ARROW_LEFT, 55)], {"value": (0, 200)}),
]


@pytest.mark.parametrize("view", ["marked", "mask"])
@pytest.mark.parametrize("label, moves, changed", MOVES, ids=[m[0] for m in MOVES])
def test_moving_the_rule_redraws_the_picture_as_the_cli_marks_it(page, server, photos, tmp_path, view, label, moves, changed):
    load(page, server)
    open_picture(page, "sample.bmp")
    if view == "mask":
        page.find_element(By.CSS_SELECTOR, 'input[name="mode"][value="mask"]').click()
        wait_rule(page, rule_key(), ("mask",))
    for control, key, times in moves:
        element = by_test(page, control)
        if times is None:
            type_number(element, key)
        else:
            press(element, key, times)
    rule = {**DEFAULT, **changed}
    key = rule_key(**rule)
    wait_rule(page, key, (view, "ratio"))

    picture = photos / "sample.bmp"
    expected = cli_marked(tmp_path, picture, rule, mask=view == "mask")
    shown = image_of(page, view)
    assert shown.shape == expected.shape
    assert np.array_equal(shown, expected), f"{int((shown != expected).any(axis=2).sum())} pixels differ"
    ratio = cli_json_lines(*rule_options(**rule), "-o", tmp_path / "json", picture)["sample.bmp"]["skin_ratio"]
    assert float(by_test(page, "ratio").text) == pytest.approx(ratio, abs=5e-7)

    # The address carries the rule and the open picture: a reload shows the same.
    assert key in page.current_url and "open=" in page.current_url
    page.refresh()
    wait_rule(page, key, ("marked", "ratio"))
    for name, (low, high) in rule.items():
        assert by_test(page, f"{name}-min").get_attribute("value") == str(low)
        assert by_test(page, f"{name}-max").get_attribute("value") == str(high)


BAD_RULES = [
    ("saturation MIN above MAX", "saturation-min-number", "200", ["--saturation", "200:100"], "saturation-max-number", "100"),
    ("hue past 359", "hue-max-number", "400", ["--hue", "0:400"], None, None),
]


@pytest.mark.parametrize("label, control, text, options, other, other_text", BAD_RULES, ids=[b[0] for b in BAD_RULES])
def test_a_bad_rule_is_reported_in_the_clis_words(page, server, photos, tmp_path, label, control, text, options, other, other_text):
    load(page, server)
    open_picture(page, "sample.bmp")
    if other:
        type_number(by_test(page, other), other_text)
        wait(page, lambda d: "saturation=51:100" in d.current_url, "the first move was not applied")
    type_number(by_test(page, control), text)
    words = cli(*options, "-o", tmp_path, photos / "sample.bmp", check=False).stderr.strip().splitlines()[0]
    assert words.startswith("skinmark: error: ")
    # The CLI names its option; the page's message holds the rest, unchanged.
    phrase = words.split(": ", 3)[-1]
    wait(page, lambda d: phrase in by_test(d, "rule-error").text, f"no {phrase!r} on the page")
    # The picture stays as a good rule marked it, never the bad one.
    shown = by_test(page, "marked").get_attribute("data-rule")
    assert shown and f"{options[0][2:]}={options[1]}" not in shown


def test_exported_rule_is_the_file_the_cli_reads(page, server, photos, downloads, tmp_path):
    load(page, server)
    open_picture(page, "sample.bmp")
    type_number(by_test(page, "hue-min-number"), "350")
    type_number(by_test(page, "saturation-min-number"), "40")
    rule = {**DEFAULT, "hue": (350, 33), "saturation": (40, 255)}
    wait_rule(page, rule_key(**rule))
    for old in downloads.iterdir():
        old.unlink()
    by_test(page, "export-rule").click()
    exported = downloads / "skinmark-rule.json"
    wait(page, lambda d: exported.exists() and not any(p.suffix == ".crdownload" for p in downloads.iterdir()), "no download")
    assert json.loads(exported.read_text()) == {name: list(ends) for name, ends in rule.items()}
    line = cli_json_lines("--rule", exported, "-o", tmp_path, photos / "sample.bmp")["sample.bmp"]
    assert line["rule"] == json.loads(exported.read_text())
    assert float(by_test(page, "ratio").text) == pytest.approx(line["skin_ratio"], abs=5e-7)


IMPORTS = [
    ("a whole rule", '{"hue": [340, 40], "saturation": [30, 255], "value": [20, 250]}', None),
    ("ranges left out", '{"value": [10, 255]}', None),
    ("a string", '{"hue": [0, 33], "saturation": ["30", 255]}', "error"),
    ("an unknown key", '{"hue": [0, 33], "tone": [1, 2]}', "error"),
    ("not JSON", "hue 0 33", "error"),
]


@pytest.mark.parametrize("label, text, outcome", IMPORTS, ids=[i[0] for i in IMPORTS])
def test_imported_rule_file_is_read_as_the_cli_reads_it(page, server, photos, tmp_path, label, text, outcome):
    load(page, server)
    open_picture(page, "sample.bmp")
    rule_file = tmp_path / "rule.json"
    rule_file.write_text(text)
    run = cli("--json", "--rule", rule_file, "-o", tmp_path / "out", photos / "sample.bmp", check=False)
    by_test(page, "import-rule").send_keys(str(rule_file))
    if outcome is None:
        expected = json.loads(run.stdout)["rule"]
        key = rule_key(**{name: tuple(ends) for name, ends in expected.items()})
        wait_rule(page, key)
        for name, (low, high) in expected.items():
            assert by_test(page, f"{name}-min-number").get_attribute("value") == str(low)
            assert by_test(page, f"{name}-max-number").get_attribute("value") == str(high)
        assert float(by_test(page, "ratio").text) == pytest.approx(json.loads(run.stdout)["skin_ratio"], abs=5e-7)
    else:
        assert run.returncode == 2
        # The CLI prefixes the option and the file's path; the reader's
        # words after them are the page's.
        words = run.stderr.strip().splitlines()[0].split(f"{rule_file}: ", 1)[-1]
        wait(page, lambda d: words in by_test(d, "rule-error").text, f"no {words!r} on the page")
        assert shows_rule(page, "marked", rule_key())


def test_apply_to_all_recomputes_every_ratio(page, server, photos, tmp_path):
    load(page, server)
    type_number(by_test(page, "hue-max-number"), "60")
    type_number(by_test(page, "saturation-min-number"), "20")
    rule = {**DEFAULT, "hue": (0, 60), "saturation": (20, 255)}
    wait(page, lambda d: rule_key(**rule) in d.current_url, "the rule did not reach the address")
    by_test(page, "apply-all").click()
    wait(page, lambda d: by_test(d, "gallery").get_attribute("data-rule") == rule_key(**rule), "the gallery kept its ratios")
    expected = cli_json_lines("-r", *rule_options(**rule), "-o", tmp_path, photos)
    for card in all_by_test(page, "picture"):
        name = card.get_attribute("data-name")
        assert float(card.get_attribute("data-ratio")) == pytest.approx(expected[pathlib.Path(name).name]["skin_ratio"], abs=1e-12)


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


@pytest.mark.parametrize(
    "label, query",
    [("no token", "/"), ("a wrong token", "/?token=0123456789abcdef0123456789abcdef"), ("an empty token", "/?token=")],
)
def test_the_page_needs_the_token(page, server, label, query):
    page.delete_all_cookies()
    page.get(server.base + query)
    body = page.find_element(By.TAG_NAME, "body").text
    status, raw = fetch(server.base + query)
    assert status == 403
    assert json.loads(raw)["error"].startswith("skinmark: error: ")
    assert json.loads(body) == json.loads(raw)
    assert not all_by_test(page, "picture")


@pytest.mark.parametrize("query", ["&open=999", "&open=abc", "&open=-1"])
def test_an_unknown_id_in_the_address_is_an_error_on_the_page(page, server, query):
    load(page, server, query)
    status, raw = fetch(f"{server.base}/api/inputs/{query.split('=')[1]}/figures?token={server.token}")
    assert status == 404
    box = by_test(page, "viewer-error")
    wait(page, lambda d: box.is_displayed() and box.text, "no error shown")
    assert box.text == json.loads(raw)["error"]
    # The gallery is still there to pick from.
    assert {c.get_attribute("data-name") for c in all_by_test(page, "picture")} == PICTURES


def test_an_unreadable_input_is_an_error_card_and_the_server_goes_on(page, server, photos, tmp_path):
    load(page, server)
    message = cli("-o", tmp_path, photos / "broken.jpg", check=False).stderr.strip()
    card = by_test(page, "error-card")
    assert card.get_attribute("data-name") == "broken.jpg"
    # The CLI names the file by the path it was given; the rest is the same.
    assert message.split(": ", 3)[-1] in card.text
    card.click()
    open_picture(page, "camera.png")
    assert float(by_test(page, "ratio").text) == 0.0


def test_time_from_a_slider_move_to_the_new_marked_copy(browser, tmp_path_factory):
    """Reports, for 2 MP and 12 MP photos, the time from a key press on a
    rule slider to the new marked copy decoded on the page (the browser's
    performance clock). Not a pass/fail figure: machines differ."""
    folder = tmp_path_factory.mktemp("large")
    sample = cv2.imread(str(SAMPLE))
    noise = np.random.default_rng(7)
    for name, size in (("2mp.png", (1632, 1224)), ("12mp.png", (4000, 3000))):
        large = cv2.resize(sample, size, interpolation=cv2.INTER_CUBIC)
        large = np.clip(large.astype(np.int16) + noise.integers(-6, 7, large.shape), 0, 255).astype(np.uint8)
        cv2.imwrite(str(folder / name), large)
    running = Server([folder])
    try:
        figures = {}
        for name in ("2mp.png", "12mp.png"):
            browser.get(running.page())
            wait(browser, lambda d: by_test(d, "gallery").get_attribute("data-state") == "ready", "no gallery")
            open_picture(browser, name)
            # The clock starts at the key press on the slider and stops when
            # the marked image's element says it shows the new rule (which
            # the page sets once the new image is decoded).
            browser.execute_script(
                """
                window.testTimes = [];
                const slider = document.querySelector('[data-test="hue-max"]');
                const marked = document.querySelector('[data-test="marked"]');
                slider.addEventListener("keydown", () => { window.testPressed = performance.now(); }, true);
                new MutationObserver(() => {
                  if (window.testPressed !== undefined && marked.dataset.rule === window.testWanted) {
                    window.testTimes.push(performance.now() - window.testPressed);
                    window.testPressed = undefined;
                  }
                }).observe(marked, { attributes: true, attributeFilter: ["data-rule"] });
                """
            )
            for step in range(1, 6):
                browser.execute_script("window.testWanted = arguments[0]", rule_key(hue=(0, 33 + step)))
                press(by_test(browser, "hue-max"), Keys.ARROW_RIGHT, 1)
                wait_rule(browser, rule_key(hue=(0, 33 + step)), ("marked",))
            figures[name] = wait(browser, lambda d: len(d.execute_script("return window.testTimes")) == 5
                                 and d.execute_script("return window.testTimes"), "a move went unmeasured")
        lines = []
        for name, times in figures.items():
            ordered = sorted(times)
            lines.append(f"{name}: slider move to the new marked copy: median {ordered[len(ordered) // 2]:.0f} ms"
                         f" (runs: {', '.join(f'{t:.0f}' for t in ordered)} ms)")
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        (ARTEFACTS / "slider-timing.txt").write_text("\n".join(lines) + "\n")
        print("\n".join(lines))
    finally:
        running.stop()


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """A lossless three-frame video (FFV1, BGR) and its frames as pictures:
    the sample, the sample mirrored, the sample's negative."""
    import subprocess

    folder = tmp_path_factory.mktemp("clip")
    sample = cv2.resize(cv2.imread(str(SAMPLE)), (128, 128), interpolation=cv2.INTER_AREA)
    frames = [sample, sample[:, ::-1], 255 - sample]
    for index, frame in enumerate(frames):
        cv2.imwrite(str(folder / f"frame{index}.png"), frame)
    videos = folder / "videos"
    videos.mkdir()
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-framerate", "5", "-i", str(folder / "frame%d.png"),
         "-c:v", "ffv1", "-pix_fmt", "bgr0", str(videos / "clip.mkv")],
        check=True,
    )
    running = Server([videos])
    yield running, folder
    running.stop()


def test_a_video_shows_its_first_frame_and_the_frame_slider_walks_it(page, clip, tmp_path):
    running, folder = clip
    page.get(running.page())
    wait(page, lambda d: by_test(d, "gallery").get_attribute("data-state") == "ready", "no gallery")
    card = by_test(page, "picture")
    assert card.get_attribute("data-name") == "clip.mkv"
    assert "3 frames" in card.text
    first = cli_json_lines("-o", tmp_path / "0", folder / "frame0.png")["frame0.png"]
    assert float(card.get_attribute("data-ratio")) == pytest.approx(first["skin_ratio"], abs=1e-12)
    open_picture(page, "clip.mkv")
    slider = by_test(page, "frame")
    assert slider.is_displayed() and slider.get_attribute("max") == "2"
    for frame in (0, 1, 2):
        if frame:
            press(slider, Keys.ARROW_RIGHT, 1)
        wait(page, lambda d: by_test(d, "marked").get_attribute("data-frame") == str(frame)
             and by_test(d, "ratio").get_attribute("data-frame") == str(frame), f"frame {frame} not shown")
        picture = folder / f"frame{frame}.png"
        expected = cli_marked(tmp_path / str(frame), picture, DEFAULT)
        assert np.array_equal(image_of(page, "marked"), expected), frame
        line = cli_json_lines("-o", tmp_path / f"json{frame}", picture)[picture.name]
        assert float(by_test(page, "ratio").text) == pytest.approx(line["skin_ratio"], abs=5e-7)
        assert f"frame={frame}" in page.current_url or frame == 0


def viewer_shot(driver):
    """The viewer as the screen shows it, BGR."""
    png = by_test(driver, "viewer").screenshot_as_png
    return cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_COLOR)


def pure_blue_columns(shot):
    """Per column of the screenshot, how many pixels are the marker's blue."""
    blue = (shot[:, :, 0] == 255) & (shot[:, :, 1] == 0) & (shot[:, :, 2] == 0)
    return blue.sum(axis=0)


def test_the_divider_shows_the_picture_left_and_the_marked_copy_right(page, server, photos):
    original = cv2.imread(str(photos / "sample.bmp"))
    assert not ((original == (255, 0, 0)).all(axis=2)).any(), "the sample must hold no marker blue"
    load(page, server)
    open_picture(page, "sample.bmp")
    divider = page.find_element(By.ID, "divider")
    width = by_test(page, "viewer").size["width"]
    # (where the divider is dragged to, as a fraction of the viewer)
    for fraction in (0.0, 1.0, 0.3, 0.7):
        x = divider.location["x"] + divider.size["width"] // 2 - by_test(page, "viewer").location["x"]
        ActionChains(page).click_and_hold(divider).move_by_offset(round(fraction * width) - x, 0).release().perform()
        wait(page, lambda d: abs(int(divider.get_attribute("aria-valuenow")) - fraction * 100) <= 1, f"divider not at {fraction}")
        columns = pure_blue_columns(viewer_shot(page))
        cut = round(fraction * width)
        assert columns[: max(0, cut - 10)].sum() == 0, f"marker blue left of the divider at {fraction}"
        if fraction < 1.0:
            assert columns[cut + 10:].sum() > 1000, f"no marked copy right of the divider at {fraction}"

    for mode, check in (
        ("marked", lambda shot: pure_blue_columns(shot).sum() > 10000),
        ("mask", lambda shot: pure_blue_columns(shot).sum() == 0),
    ):
        page.find_element(By.CSS_SELECTOR, f'input[name="mode"][value="{mode}"]').click()
        wait_rule(page, rule_key(), (mode,))
        assert check(viewer_shot(page)), mode


def huge_png(path, side=16001):
    """A valid 1-bit PNG of side x side pixels, over the pixel limit, in a
    few kilobytes (written with zlib, not by the code under test)."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = (b"\x00" * (1 + (side + 7) // 8)) * side
    path.write_bytes(
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 1, 0, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(rows, 9))
        + chunk(b"IEND", b"")
    )


# Each odd input and whether it is a picture (True) or an error card.
ODD_INPUTS = [
    ("huge.png", lambda p: huge_png(p), False),
    ("empty.png", lambda p: p.write_bytes(b""), False),
    ("cut.jpg", lambda p: p.write_bytes((DATA_DIR / "truncated.jpg").read_bytes()), False),
    ('<img src=x onerror="window.pwned=1">&amp;.png', lambda p: p.write_bytes((DATA_DIR / "palette_color.png").read_bytes()), True),
]


def test_odd_inputs_are_error_cards_or_pictures_and_names_stay_text(page, tmp_path_factory, tmp_path):
    folder = tmp_path_factory.mktemp("odd")
    for name, make, _ in ODD_INPUTS:
        make(folder / name)
    running = Server([folder])
    try:
        page.get(running.page())
        wait(page, lambda d: by_test(d, "gallery").get_attribute("data-state") == "ready", "no gallery")
        for name, _, is_picture in ODD_INPUTS:
            cards = page.find_elements(By.CSS_SELECTOR, '[data-test="picture"], [data-test="error-card"]')
            (card,) = [c for c in cards if c.get_attribute("data-name") == name]
            assert card.get_attribute("data-test") == ("picture" if is_picture else "error-card"), name
            assert name in card.text
            if not is_picture:
                message = cli("-o", tmp_path, folder / name, check=False).stderr.strip()
                assert message.split(f"{folder / name}: ", 1)[-1] in card.text, name
        # A name is shown as text, never read as markup.
        assert page.execute_script("return window.pwned") is None
        assert not page.find_elements(By.CSS_SELECTOR, '[data-test="gallery"] img[src="x"]')
        open_picture(page, ODD_INPUTS[-1][0])
        assert page.find_element(By.ID, "open-name").text == ODD_INPUTS[-1][0]
        # The server went on through all of it.
        assert running.process.poll() is None
    finally:
        running.stop()


def test_the_serve_commands_rule_options_are_the_first_rule_and_reset_returns_to_them(page, photos, tmp_path):
    started = {**DEFAULT, "hue": (10, 30), "value": (20, 255)}
    running = Server([photos / "sample.bmp"], extra=("--hue", "10:30", "--value", "20:255"))
    try:
        page.get(running.page())
        wait(page, lambda d: by_test(d, "gallery").get_attribute("data-rule") == rule_key(**started), "not the serve command's rule")
        card = by_test(page, "picture")
        ratio = cli_json_lines(*rule_options(**started), "-o", tmp_path, photos / "sample.bmp")["sample.bmp"]["skin_ratio"]
        assert float(card.get_attribute("data-ratio")) == pytest.approx(ratio, abs=1e-12)
        open_picture(page, "sample.bmp")
        type_number(by_test(page, "saturation-max-number"), "200")
        wait_rule(page, rule_key(**{**started, "saturation": (51, 200)}))
        by_test(page, "reset-rule").click()
        wait_rule(page, rule_key(**started))
        for name, (low, high) in started.items():
            assert by_test(page, f"{name}-min").get_attribute("value") == str(low)
            assert by_test(page, f"{name}-max").get_attribute("value") == str(high)
        assert rule_key(**started) in page.current_url
    finally:
        running.stop()


def test_the_inspector_follows_the_rule(page, server, photos):
    load(page, server)
    open_picture(page, "sample.bmp")
    at_x, at_y = hover_pixel(page, 256, 150)
    inspector = by_test(page, "inspector")
    for hue_max in ("33", "5", "300"):
        rule = {**DEFAULT, "hue": (0, int(hue_max))}
        if hue_max != "33":
            type_number(by_test(page, "hue-max-number"), hue_max)
        wait(page, lambda d: inspector.get_attribute("data-rule") == rule_key(**rule), f"the inspector kept its rule at hue max {hue_max}")
        line = cli("explain", *rule_options(**rule), "--at", f"{at_x},{at_y}", photos / "sample.bmp").stdout.strip()
        assert inspector_field(page, "text") == line
