"""skinmark.exe, the batch tool, under Wine, against the Linux build's skinmark.

Run by scripts/test-windows, which provides the Wine prefix (wineserver kept
running) and the environment: SKINMARK_WINE (wine64), SKINMARK_WINDOWS_BUILD
and SKINMARK_LINUX_BUILD (the build folders). Every expected output, message
and figure is the Linux build's on the same input. Wine exits 0 even when it
cannot start a program, so every case checks the outputs, never the exit
status alone. Each Wine start costs about two seconds, so one run takes many
inputs at once.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import time

import cv2
import numpy as np
import pytest

WINE = os.environ.get("SKINMARK_WINE", "")
WINDOWS_EXE = os.path.join(os.environ.get("SKINMARK_WINDOWS_BUILD", ""), "bin", "skinmark.exe")
LINUX_EXE = os.path.join(os.environ.get("SKINMARK_LINUX_BUILD", ""), "bin", "skinmark")
ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
SAMPLE = os.path.join(ROOT, "image", "nyuryoku1.bmp")
DATA = os.path.join(ROOT, "tests", "data")
TIMEOUT_S = 120

pytestmark = pytest.mark.skipif(
    not (WINE and os.path.isfile(WINDOWS_EXE) and os.path.isfile(LINUX_EXE)),
    reason="run through scripts/test-windows (Wine, both builds)")

# Statuses of the Linux build (docs/cli.md).
SOME_FAILED, USAGE = 1, 2


# Wine's heap checks: a block freed twice, or freed memory written, is
# reported on stderr as it happens rather than left to corrupt the heap.
HEAP_CHECKS = "-all,warn+heap"


def run(program, args, folder, stdin=None, env=None):
    """Runs skinmark ("linux" or "windows") in `folder`; returns (status,
    stdout bytes, stderr text with Windows' line ends made plain). A Windows
    run must leave Wine's heap checks silent."""
    command = [WINE, WINDOWS_EXE] if program == "windows" else [LINUX_EXE]
    environment = dict(os.environ)
    environment["WINEDEBUG"] = HEAP_CHECKS
    environment.update(env or {})
    done = subprocess.run(command + list(args), cwd=str(folder), env=environment,
                          stdin=stdin if stdin is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT_S,
                          check=False)
    err = done.stderr.decode("utf-8", "replace").replace("\r\n", "\n")
    heap = [line for line in err.splitlines() if ":heap:" in line]
    assert not heap, heap[:5]
    return done.returncode, done.stdout, err


def both(args, folder, **kwargs):
    """The same command line in `folder`/linux and `folder`/windows, each a
    copy of `folder`/inputs."""
    results = {}
    for program in ("linux", "windows"):
        place = folder / program
        shutil.copytree(folder / "inputs", place)
        results[program] = run(program, args, place, **kwargs)
    return results


def files_below(folder):
    """Relative path -> bytes of every file below `folder`."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = open(path, "rb").read()
    return found


def plain_paths(text):
    return text.replace("\\", "/")


def figures(stdout):
    """The JSON lines without their paths, in input order."""
    rows = [json.loads(line) for line in stdout.decode("utf-8").splitlines()]
    for row in rows:
        row.pop("input", None)
        row.pop("output", None)
    return rows


def sample_in(path, extension):
    image = cv2.imread(SAMPLE, cv2.IMREAD_UNCHANGED)
    params = [cv2.IMWRITE_WEBP_QUALITY, 101] if extension == "webp" else []
    assert cv2.imwrite(str(path), image, params)


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """The sample in every format the Windows build reads (ppm through the
    imgcodecs module), and the test pictures of odd layouts."""
    folder = tmp_path_factory.mktemp("pictures") / "inputs"
    folder.mkdir()
    names = []
    for extension in ("bmp", "png", "jpg", "webp", "tif", "ppm"):
        sample_in(folder / ("sample." + extension), extension)
        names.append("sample." + extension)
    for name in ("palette_color.png", "foo3x5x4indexed.png", "chessboard_GRAY_U16.tif",
                 "camera.png"):
        shutil.copyfile(os.path.join(DATA, name), folder / name)
        names.append(name)
    return folder, names


# Output format, mask, further options: one run of every input each.
OUTPUTS = [
    ("png", False, []),
    ("bmp", False, []),
    ("tiff", False, []),
    ("webp", False, []),
    ("jpg", False, []),
    ("png", True, []),
    ("tiff", True, []),
    ("png", False, ["--kernel", "reference", "--jobs", "3"]),
]


@pytest.mark.parametrize("output_format,mask,extra", OUTPUTS,
                         ids=["%s%s%s" % (o[0], "-mask" if o[1] else "", "-" + o[2][1] if o[2]
                                          else "") for o in OUTPUTS])
def test_outputs_and_figures_are_the_linux_builds(pictures, tmp_path, output_format, mask,
                                                   extra):
    source, names = pictures
    shutil.copytree(source, tmp_path / "inputs")
    args = ["--json", "--keep-extension", "--format", output_format, "-o", "out"]
    args += (["--mask"] if mask else []) + extra + names
    results = both(args, tmp_path)
    linux, windows = results["linux"], results["windows"]
    assert linux[0] == 0, linux[2]
    assert windows[0] == 0, windows[2]
    expected = files_below(tmp_path / "linux" / "out")
    assert len(expected) == len(names)
    assert files_below(tmp_path / "windows" / "out") == expected
    assert figures(windows[1]) == figures(linux[1])
    assert windows[2] == linux[2] == ""


def test_self_test_passes(tmp_path):
    status, out, err = run("windows", ["self-test"], tmp_path)
    assert status == 0, err
    linux_status, linux_out, _ = run("linux", ["self-test"], tmp_path)
    assert linux_status == 0
    # The same kernels, each proven, and the same digest of the reference
    # mask of every colour; only the speeds differ.
    rows = [line.split()[:2] for line in out.decode().splitlines()]
    linux_rows = [line.split()[:2] for line in linux_out.decode().splitlines()]
    assert rows == linux_rows
    assert all(row[1] == "ok" for row in rows[:-1]), out
    assert out.decode().splitlines()[-1] == linux_out.decode().splitlines()[-1]
    assert "sha256" in out.decode().splitlines()[-1]


# The subcommands' outputs, on standard output or in a file, byte for byte.
SUBCOMMANDS = [
    ("explain", ["explain", "--json", "200,150,120", "#203040", "10,250,9"], None),
    ("explain-at", ["explain", "--at", "100,200", "sample.png"], None),
    ("lut-cube", ["lut", "rule.cube"], "rule.cube"),
    ("lut-mask-png", ["lut", "--mask", "--hue", "340:40", "mask.png"], "mask.png"),
]


@pytest.mark.parametrize("name,args,written", SUBCOMMANDS, ids=[c[0] for c in SUBCOMMANDS])
def test_subcommands_are_the_linux_builds(tmp_path, name, args, written):
    del name
    (tmp_path / "inputs").mkdir()
    sample_in(tmp_path / "inputs" / "sample.png", "png")
    results = both(args, tmp_path)
    linux, windows = results["linux"], results["windows"]
    assert linux[0] == windows[0] == 0, windows[2]
    assert windows[1] == linux[1]
    if written:
        expected = (tmp_path / "linux" / written).read_bytes()
        assert len(expected) > 1000
        assert (tmp_path / "windows" / written).read_bytes() == expected


def damaged_png(path):
    data = open(os.path.join(DATA, "camera.png"), "rb").read()
    with open(path, "wb") as out:
        out.write(data[:len(data) // 2])


def test_a_folder_walked_with_a_damaged_file_and_a_video(tmp_path):
    tree = tmp_path / "inputs" / "tree"
    (tree / "sub" / "deeper").mkdir(parents=True)
    sample_in(tree / "a.png", "png")
    sample_in(tree / "sub" / "b.jpg", "jpg")
    sample_in(tree / "sub" / "deeper" / "c.webp", "webp")
    damaged_png(tree / "sub" / "cut.png")
    (tree / "notes.txt").write_text("not a picture\n")
    writer = cv2.VideoWriter(str(tmp_path / "inputs" / "clip.avi"),
                             cv2.VideoWriter_fourcc(*"MJPG"), 5, (64, 48))
    for _ in range(3):
        writer.write(np.full((48, 64, 3), 128, np.uint8))
    writer.release()

    linux = run("linux", ["-r", "-o", "out", "tree"], shutil.copytree(tmp_path / "inputs",
                                                                   tmp_path / "linux"))
    windows = run("windows", ["-r", "-o", "out", "tree", "clip.avi"],
                  shutil.copytree(tmp_path / "inputs", tmp_path / "windows"))
    assert linux[0] == windows[0] == SOME_FAILED, (linux[2], windows[2])
    # The other inputs were done, as on Linux.
    expected = files_below(tmp_path / "linux" / "out")
    assert sorted(expected) == ["a.png", "sub/b.png", "sub/deeper/c.png"]
    assert files_below(tmp_path / "windows" / "out") == expected
    lines = plain_paths(windows[2]).splitlines()
    # The damaged file in the Linux build's words; the video in one line
    # that says why it was not done.
    damaged = [line for line in linux[2].splitlines() if "cut.png" in line]
    assert damaged and all(line in lines for line in damaged), (linux[2], windows[2])
    video = [line for line in lines if "clip.avi" in line]
    assert len(video) == 1 and "video" in video[0] and "Windows" in video[0], windows[2]


def test_an_existing_output_is_kept_as_on_linux(tmp_path):
    (tmp_path / "inputs" / "out").mkdir(parents=True)
    sample_in(tmp_path / "inputs" / "a.bmp", "bmp")
    (tmp_path / "inputs" / "out" / "a.png").write_bytes(b"mine")
    results = both(["-o", "out", "a.bmp"], tmp_path)
    linux, windows = results["linux"], results["windows"]
    assert linux[0] == windows[0] == SOME_FAILED
    assert plain_paths(windows[2]) == linux[2]
    assert (tmp_path / "windows" / "out" / "a.png").read_bytes() == b"mine"


@pytest.mark.parametrize("through_stdin", [False, True], ids=["file", "stdin"])
def test_standard_output_bytes_are_the_linux_builds(tmp_path, through_stdin):
    (tmp_path / "inputs").mkdir()
    sample_in(tmp_path / "inputs" / "a.jpg", "jpg")
    outputs = {}
    for program in ("linux", "windows"):
        place = tmp_path / "inputs"
        if through_stdin:
            with open(place / "a.jpg", "rb") as picture:
                outputs[program] = run(program, ["--stdout", "--format", "png", "-"], place,
                                       stdin=picture)
        else:
            outputs[program] = run(program, ["--stdout", "--format", "png", "a.jpg"], place)
    assert outputs["linux"][0] == 0 and outputs["windows"][0] == 0, outputs["windows"][2]
    assert outputs["linux"][1].startswith(b"\x89PNG")
    assert outputs["windows"][1] == outputs["linux"][1]


def test_japanese_file_names_end_to_end(tmp_path):
    folder = tmp_path / "inputs" / "写真"
    folder.mkdir(parents=True)
    sample_in(folder / "肌の色.png", "png")
    (tmp_path / "inputs" / "規則.json").write_text('{"hue": [340, 40]}')
    results = both(["--json", "--rule", "規則.json", "-o", "出力", "写真/肌の色.png"], tmp_path)
    linux, windows = results["linux"], results["windows"]
    assert linux[0] == 0 and windows[0] == 0, windows[2]
    expected = files_below(tmp_path / "linux" / "出力")
    assert list(expected) == ["肌の色.png"]
    assert files_below(tmp_path / "windows" / "出力") == expected
    row = json.loads(windows[1].decode("utf-8"))
    assert plain_paths(row["input"]) == "写真/肌の色.png"
    assert plain_paths(row["output"]) == "出力/肌の色.png"
    assert row["rule"]["hue"] == [340, 40]


# Command lines that fail before any work, with the Linux build's message
# and status; serve is not in the Windows build at all.
REFUSED = [
    ("unknown kernel", ["--kernel", "nonesuch", "a.png"], {}),
    ("SKINMARK_KERNEL", ["a.png"], {"SKINMARK_KERNEL": "nonesuch"}),
    ("bad jobs", ["--jobs", "many", "a.png"], {}),
    ("rule is a folder", ["--rule", ".", "a.png"], {}),
    ("rule is missing", ["--rule", "nonesuch.json", "a.png"], {}),
]


@pytest.mark.parametrize("name,args,env", REFUSED, ids=[r[0] for r in REFUSED])
def test_usage_errors_are_the_linux_builds(tmp_path, name, args, env):
    del name
    linux = run("linux", args, tmp_path, env=env)
    windows = run("windows", args, tmp_path, env=env)
    assert linux[0] == USAGE and linux[2]
    assert windows[0] == USAGE
    assert windows[2] == linux[2]


def test_serve_is_refused_as_a_usage_error(tmp_path):
    status, out, err = run("windows", ["serve", "photos"], tmp_path)
    assert status == USAGE
    assert out == b""
    assert err == "skinmark: error: serve is not in the Windows build (it is in the Linux build)\n"


def test_help_is_the_linux_builds(tmp_path):
    linux = run("linux", ["--help"], tmp_path)
    windows = run("windows", ["--help"], tmp_path)
    assert linux[0] == windows[0] == 0
    assert b"Exit status:" in linux[1] and b"130" in linux[1]
    # But for the default job count, which is this process's processors.
    default_jobs = re.compile(rb"--jobs N=\d+")
    assert default_jobs.sub(b"", windows[1]) == default_jobs.sub(b"", linux[1])


INTERRUPTED = re.compile(r"^skinmark: error: interrupted by SIGINT after (\d+) of (\d+) inputs; "
                         r"(\d+) not done$", re.M)


def test_an_interrupt_ends_the_run_with_the_linux_builds_status(tmp_path):
    # Enough work that the run is still going when the first output is
    # there: many names for one large picture, one at a time.
    (tmp_path / "out").mkdir()
    picture = tmp_path / "big.png"
    big = cv2.resize(cv2.imread(SAMPLE), (3000, 3000), interpolation=cv2.INTER_NEAREST)
    assert cv2.imwrite(str(picture), big)
    names = []
    for i in range(200):
        os.link(picture, tmp_path / ("p%03d.png" % i))
        names.append("p%03d.png" % i)
    environment = dict(os.environ, WINEDEBUG=HEAP_CHECKS)
    # Wine turns SIGINT into the console's Ctrl-C event for the program.
    with open(tmp_path / "err", "wb") as err:
        child = subprocess.Popen([WINE, WINDOWS_EXE, "-j", "1", "-o", "out"] + names,
                                 cwd=str(tmp_path), env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err)
        try:
            deadline = time.monotonic() + TIMEOUT_S
            while not os.listdir(tmp_path / "out"):
                assert child.poll() is None, "ended before its first output"
                assert time.monotonic() < deadline, "no output within %d s" % TIMEOUT_S
                time.sleep(0.05)
            child.send_signal(signal.SIGINT)
            status = child.wait(timeout=TIMEOUT_S)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    text = (tmp_path / "err").read_bytes().decode().replace("\r\n", "\n")
    assert ":heap:" not in text, text
    assert status == 130, text
    found = INTERRUPTED.search(text)
    assert found, text
    finished, items, not_done = (int(n) for n in found.groups())
    assert items == 200 and not_done > 0 and finished + not_done == items
    # No temporary file is left behind, and every output there is whole.
    outputs = sorted(os.listdir(tmp_path / "out"))
    assert len(outputs) == finished
    assert all(cv2.imread(str(tmp_path / "out" / name)) is not None for name in outputs)
