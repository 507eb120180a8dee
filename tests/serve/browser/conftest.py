"""Fixtures of the page's browser tests: a real `skinmark serve` on a free
port over real pictures, headless Chromium driven through Selenium, and
the batch tool as the oracle of every figure and pixel."""

import base64
import importlib.util
import json
import os
import pathlib
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import threading

import pytest

CLI = pathlib.Path(os.environ["SKINMARK_CLI"])
SAMPLE = pathlib.Path(os.environ["SKINMARK_SAMPLE_IMAGE"])
DATA = pathlib.Path(__file__).resolve().parents[2] / "data"
ARTEFACTS = pathlib.Path(os.environ.get("SKINMARK_BUILD_DIR", tempfile.gettempdir())) / "Testing" / "serve-browser"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
WAIT_S = 20
SERVING = re.compile(r"^skinmark: serving (http://127\.0\.0\.1:\d+/\?token=([0-9a-f]+))$")


def _missing():
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return f"{path} is not installed (Debian: chromium, chromium-driver)"
    if importlib.util.find_spec("selenium") is None:
        return "selenium is not installed (Debian: python3-selenium)"
    return None


def pytest_configure(config):
    reason = _missing()
    if reason:
        # 77 tells CTest the whole test was skipped, and why.
        print(f"skipped: {reason}")
        pytest.exit(f"skipped: {reason}", returncode=77)


class Server:
    """A running `skinmark serve`: its address, token and process."""

    def __init__(self, inputs, extra=()):
        self.process = subprocess.Popen(
            [str(CLI), "serve", *extra, *map(str, inputs)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        self.line = self._first_line()
        match = SERVING.match(self.line)
        assert match, f"unexpected first line on stderr: {self.line!r}"
        self.url, self.token = match.group(1), match.group(2)
        self.base = self.url.split("/?")[0]
        # Anything else the server says is kept, so that a full pipe never
        # stalls it.
        self.rest = []
        self._drain = threading.Thread(target=lambda: self.rest.extend(self.process.stderr), daemon=True)
        self._drain.start()

    def _first_line(self):
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stderr, selectors.EVENT_READ)
            if not selector.select(timeout=WAIT_S):
                self.process.kill()
                pytest.fail("skinmark serve printed nothing within the deadline")
        return self.process.stderr.readline().rstrip("\n")

    def page(self, query=""):
        return f"{self.url}{query}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=WAIT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                pytest.fail("skinmark serve did not stop on SIGTERM")
        self._drain.join(timeout=WAIT_S)


@pytest.fixture(scope="session")
def photos(tmp_path_factory):
    """A folder tree of real pictures: the bundled sample, a paletted PNG in
    a subfolder and a damaged JPEG."""
    root = tmp_path_factory.mktemp("photos")
    (root / "sub").mkdir()
    shutil.copy(SAMPLE, root / "sample.bmp")
    shutil.copy(DATA / "palette_color.png", root / "sub" / "palette.png")
    shutil.copy(DATA / "camera.png", root / "camera.png")
    shutil.copy(DATA / "truncated.jpg", root / "broken.jpg")
    return root


@pytest.fixture(scope="session")
def server(photos):
    running = Server([photos])
    yield running
    running.stop()


@pytest.fixture(scope="session")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="session")
def browser(downloads, tmp_path_factory):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in (
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--window-size=1400,900",
        f"--user-data-dir={tmp_path_factory.mktemp('chromium-profile')}",
    ):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option(
        "prefs", {"download.default_directory": str(downloads), "download.prompt_for_download": False}
    )
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    yield driver
    driver.quit()


@pytest.fixture
def page(browser, server, request):
    """The browser, on a fresh load of the page; a screenshot of the last
    state is kept as a test artefact."""
    yield browser
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)
    path = ARTEFACTS / f"{name}.png"
    browser.save_screenshot(str(path))
    print(f"screenshot: {path}")


def wait(driver, condition, message, timeout=WAIT_S):
    from selenium.webdriver.support.ui import WebDriverWait

    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition(d), message)


def by_test(driver, name):
    from selenium.webdriver.common.by import By

    return driver.find_element(By.CSS_SELECTOR, f'[data-test="{name}"]')


def all_by_test(driver, name):
    from selenium.webdriver.common.by import By

    return driver.find_elements(By.CSS_SELECTOR, f'[data-test="{name}"]')


def load(driver, server, query=""):
    """Opens the page and waits until the gallery holds the ratios."""
    driver.get(server.page(query))
    wait(driver, lambda d: d.find_element("css selector", "body").get_attribute("data-state"), "the page did not start")
    wait(
        driver,
        lambda d: by_test(d, "gallery").get_attribute("data-state") in ("ready", "error"),
        "the gallery's ratios did not arrive",
    )


def rule_key(hue=(0, 33), saturation=(51, 255), value=(0, 255)):
    return f"hue={hue[0]}:{hue[1]}&saturation={saturation[0]}:{saturation[1]}&value={value[0]}:{value[1]}"


def rule_options(hue=(0, 33), saturation=(51, 255), value=(0, 255)):
    return ["--hue", "%d:%d" % hue, "--saturation", "%d:%d" % saturation, "--value", "%d:%d" % value]


def cli(*args, check=True):
    return subprocess.run([str(CLI), *map(str, args)], capture_output=True, text=True, check=check)


def cli_json_lines(*args):
    """The --json lines of a batch run, by input file name."""
    run = cli("--json", *args, check=False)
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.strip()]
    return {pathlib.Path(line["input"]).name: line for line in lines}


def image_of(driver, name):
    """The pixels an <img data-test=NAME> shows, read through a canvas, as
    OpenCV's BGR array."""
    import cv2
    import numpy as np

    data_url = driver.execute_script(
        """
        const img = document.querySelector(`[data-test="${arguments[0]}"]`);
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        canvas.getContext("2d").drawImage(img, 0, 0);
        return canvas.toDataURL("image/png");
        """,
        name,
    )
    png = base64.b64decode(data_url.split(",", 1)[1])
    return cv2.imdecode(np.frombuffer(png, np.uint8), cv2.IMREAD_COLOR)

