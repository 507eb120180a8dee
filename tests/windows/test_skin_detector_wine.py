"""skin-detector.exe end to end under Wine, against the Linux build.

Run by scripts/test-windows, which provides the Wine prefix (wineserver
kept running, no window manager), the Xvfb display and the environment:
SKINMARK_WINE (wine64), SKINMARK_WINDOWS_BUILD and SKINMARK_LINUX_BUILD
(the build folders). Every expectation comes from the Linux build run on
the same input under the same display, or from Python's own cp932 codec.
Wine exits 0 even when it cannot start a program, so every case checks the
outputs, never the exit status alone.
"""

import os
import re
import shutil
import subprocess
import time

import cv2
import numpy as np
import pytest

WINE = os.environ.get("SKINMARK_WINE", "")
WINDOWS_EXE = os.path.join(os.environ.get("SKINMARK_WINDOWS_BUILD", ""), "bin", "skin-detector.exe")
LINUX_EXE = os.path.join(os.environ.get("SKINMARK_LINUX_BUILD", ""), "bin", "skin-detector")
SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "image", "nyuryoku1.bmp")

# Generous: Wine's first window in a fresh prefix takes seconds.
DEADLINE_S = 90
POLL_S = 0.2

pytestmark = pytest.mark.skipif(
    not (WINE and os.path.isfile(WINDOWS_EXE) and os.path.isfile(LINUX_EXE)),
    reason="run through scripts/test-windows (Wine, both builds)")

WINDOW_TITLES = ("input", "Ferovin")
MISSING_INPUT_TEXT = "ファイルがなかったよ\n"


def windows_titled(title):
    found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    return found.stdout.split()


def run_program(command, folder, env, press_key):
    """Runs `command` in `folder` until it ends. With `press_key`, once both
    windows are up a key is sent to "Ferovin", and sent again until the
    program ends (a key sent the instant a window appears can be lost).
    Returns (exit status, stderr bytes, titles of the windows seen); the
    program must not have written its result before the first key."""
    seen = set()
    result = os.path.join(folder, "result_image", "nyuryoku1.bmp")
    keys_sent = 0
    err_path = os.path.join(folder, "..", os.path.basename(folder) + ".err")
    with open(err_path, "wb") as err:
        child = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + DEADLINE_S
        try:
            while True:
                try:
                    status = child.wait(timeout=POLL_S)
                    break
                except subprocess.TimeoutExpired:
                    pass
                if time.monotonic() > deadline:
                    pytest.fail("%s did not end within %d s (windows seen: %s)"
                                % (command, DEADLINE_S, sorted(seen)))
                marked = []
                for title in WINDOW_TITLES:
                    ids = windows_titled(title)
                    if ids:
                        seen.add(title)
                        if title == "Ferovin":
                            marked = ids
                if press_key and seen == set(WINDOW_TITLES) and marked:
                    if keys_sent == 0:
                        assert not os.path.exists(result), "written before any key"
                    keys_sent += 1
                    subprocess.run(["xdotool", "key", "--window", marked[0], "q"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   check=False)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    with open(err_path, "rb") as err:
        return status, err.read(), seen


DEBUG_LINE = re.compile(rb'OutputDebugStringA "(.*)"\r?$')
ESCAPES = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord('"'): b'"', ord("\\"): b"\\"}


def debug_messages(stderr):
    """The texts given to OutputDebugStringA, as bytes, from Wine's
    +debugstr channel, which prints each one C-escaped."""
    messages = []
    for line in stderr.splitlines():
        match = DEBUG_LINE.search(line)
        if not match:
            continue
        text, out, i = match.group(1), bytearray(), 0
        while i < len(text):
            if text[i] != ord("\\"):
                out.append(text[i])
                i += 1
            elif text[i + 1] == ord("x"):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
            else:
                out += ESCAPES[text[i + 1]]
                i += 2
        messages.append(bytes(out))
    return messages


def wine_env(debug):
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all,+debugstr" if debug else "-all"
    return env


def fixed_folder(parent, name, make_input):
    folder = parent / name
    (folder / "image").mkdir(parents=True)
    (folder / "result_image").mkdir()
    make_input(str(folder / "image" / "nyuryoku1.bmp"))
    return str(folder)


def all_colours(path):
    # Every 24-bit colour once, 4096 x 4096.
    values = np.arange(1 << 24, dtype=np.uint32)
    bgr = np.stack([values & 255, (values >> 8) & 255, values >> 16], axis=-1)
    assert cv2.imwrite(path, bgr.astype(np.uint8).reshape(4096, 4096, 3))


PICTURES = [
    ("sample", lambda path: shutil.copyfile(SAMPLE, path)),
    ("all-colours", all_colours),
]


@pytest.mark.parametrize("name,make_input", PICTURES, ids=[p[0] for p in PICTURES])
def test_fixed_run_shows_both_windows_and_writes_the_linux_bytes(tmp_path, name, make_input):
    linux = fixed_folder(tmp_path, "linux", make_input)
    windows = fixed_folder(tmp_path, "windows", make_input)

    status, err, seen = run_program([LINUX_EXE], linux, dict(os.environ), press_key=True)
    assert (status, err, seen) == (0, b"", set(WINDOW_TITLES))
    status, err, seen = run_program([WINE, WINDOWS_EXE], windows, wine_env(debug=True),
                                    press_key=True)
    assert seen == set(WINDOW_TITLES)
    assert debug_messages(err) == []
    assert status == 0

    with open(os.path.join(linux, "result_image", "nyuryoku1.bmp"), "rb") as f:
        expected = f.read()
    with open(os.path.join(windows, "result_image", "nyuryoku1.bmp"), "rb") as f:
        assert f.read() == expected
    # Only the result: the temporary file was renamed into place.
    assert os.listdir(os.path.join(windows, "result_image")) == ["nyuryoku1.bmp"]


def write_bytes(data):
    def make(path):
        with open(path, "wb") as f:
            f.write(data)
    return make


with open(SAMPLE, "rb") as sample_file:
    SAMPLE_HEAD = sample_file.read(4096)

# Inputs that end the run before any window: the Linux build's stderr says
# what the Windows build's debug channel must say.
FAILURES = [
    ("missing", lambda path: None),
    ("empty", write_bytes(b"")),
    ("text", write_bytes(b"not a picture\n")),
    ("cut-off-bmp", write_bytes(SAMPLE_HEAD)),
    ("folder", os.mkdir),
]


@pytest.mark.parametrize("name,make_input", FAILURES, ids=[f[0] for f in FAILURES])
def test_refused_input_is_reported_on_the_debug_channel_with_no_window(tmp_path, name,
                                                                      make_input):
    linux = fixed_folder(tmp_path, "linux", make_input)
    windows = fixed_folder(tmp_path, "windows", make_input)

    linux_status, linux_err, linux_seen = run_program([LINUX_EXE], linux, dict(os.environ),
                                                      press_key=False)
    assert (linux_status, linux_seen) == (1, set())
    status, err, seen = run_program([WINE, WINDOWS_EXE], windows, wine_env(debug=True),
                                    press_key=False)
    messages = debug_messages(err)
    if name == "missing":
        # The message as Shift_JIS bytes, then the path; the Linux build
        # shows the same text as UTF-8.
        assert messages == [MISSING_INPUT_TEXT.encode("cp932"), b"image/nyuryoku1.bmp\n"]
        assert linux_err == MISSING_INPUT_TEXT.encode("utf-8") + b"image/nyuryoku1.bmp\n"
    else:
        assert len(messages) == 1 and messages[0] == linux_err
    assert seen == set()
    assert status == 1
    assert os.listdir(os.path.join(windows, "result_image")) == []


def test_missing_result_folder_still_shows_and_waits_then_fails_as_on_linux(tmp_path):
    copy_sample = PICTURES[0][1]
    outcomes = []
    for name, command, env in [("linux", [LINUX_EXE], dict(os.environ)),
                               ("windows", [WINE, WINDOWS_EXE], wine_env(debug=True))]:
        folder = fixed_folder(tmp_path, name, copy_sample)
        os.rmdir(os.path.join(folder, "result_image"))
        status, err, seen = run_program(command, folder, env, press_key=True)
        assert seen == set(WINDOW_TITLES)
        assert not os.path.exists(os.path.join(folder, "result_image"))
        outcomes.append((status, err))
    (linux_status, linux_err), (status, err) = outcomes
    assert linux_status == 1
    assert debug_messages(err) == [linux_err]
    assert status == 1
