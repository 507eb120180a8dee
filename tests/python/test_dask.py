"""skinmark.dask on real clusters of worker processes: the batch tool's
outputs, failures kept to their files, and workers lost mid-run."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

import cv2
import pytest
from distributed import Client, LocalCluster
from PIL import Image, ImageCms

import skinmark.dask
from conftest import run_cli


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    with Client(cluster) as connected:
        yield connected
    cluster.close()


def photo(sample, width, height, shift):
    """The sample photo cut and scaled to width x height, a little
    differently for each `shift`."""
    cut = sample[shift % 97:, shift % 89:]
    return cv2.resize(cut, (width, height), interpolation=cv2.INTER_AREA)


@pytest.fixture
def tree(tmp_path, sample):
    """Pictures in nested folders, a damaged one among them, a two-page TIFF
    (done, with a warning), and a file that is not a picture at all."""
    root = tmp_path / "in"
    (root / "sub/deeper").mkdir(parents=True)
    for shift, name in enumerate(["a.png", "b.jpg", "sub/c.bmp", "sub/deeper/d.tiff",
                                  "sub/deeper/e.webp", "sub/f.png"]):
        cv2.imwrite(str(root / name), photo(sample, 301 + 40 * shift, 203 + 10 * shift, shift))
    (root / "sub/bad.jpg").write_bytes(b"\xff\xd8 cut off")
    assert cv2.imwritemulti(str(root / "sub/pages.tif"),
                            [photo(sample, 120, 80, 1), photo(sample, 60, 40, 2)])
    (root / "notes.txt").write_text("not an input")
    return root


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def cli_lines(inputs, output, *options):
    run = run_cli("-r", "--json", "-o", output, *options, *inputs)
    return [json.loads(line) for line in run.stdout.splitlines()]


def assert_same_outputs(mine, theirs):
    assert files_below(mine) == files_below(theirs)
    for name in files_below(theirs):
        assert (mine / name).read_bytes() == (theirs / name).read_bytes(), name


def renamed(lines, old, new):
    return [dict(line, output=line["output"].replace(str(old), str(new), 1)) for line in lines]


def test_a_folder_tree_as_the_batch_tool_does_it(client, tree, tmp_path):
    expected = cli_lines([tree], tmp_path / "cli")
    results = skinmark.dask.mark_files([tree], tmp_path / "out", client, recursive=True)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert [r["input"] for r in results if "error" in r] == [str(tree / "sub/bad.jpg")]
    assert [r["warnings"] for r in results if "warnings" in r] == [
        ["the file holds 2 pages; only the first was read"]]
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")

    # Outputs of an earlier run are kept without force, and replaced with it.
    before = {n: (tmp_path / "out" / n).stat().st_mtime_ns for n in files_below(tmp_path / "out")}
    again = skinmark.dask.mark_files([tree], tmp_path / "out", client, recursive=True)
    assert all("exists" in r["error"] for r in again if r["input"] != str(tree / "sub/bad.jpg"))
    assert {n: (tmp_path / "out" / n).stat().st_mtime_ns for n in before} == before
    forced = skinmark.dask.mark_files([tree], tmp_path / "out", client, force=True,
                                      recursive=True)
    assert forced == results


def test_an_output_folder_that_cannot_be_made(client, tree, tmp_path):
    (tmp_path / "taken").write_text("a file, not a folder")
    assert cli_lines([tree], tmp_path / "taken") == []
    with pytest.raises(skinmark.SkinmarkError) as caught:
        skinmark.dask.mark_files([tree], tmp_path / "taken", client)
    assert caught.value.path == str(tmp_path / "taken")
    assert caught.value.reason == "not a folder, so it cannot be the output folder (output_dir)"


def picture_file(path, sample, shift=0):
    path.parent.mkdir(parents=True, exist_ok=True)
    assert cv2.imwrite(str(path), photo(sample, 64, 48, shift))


def existing_output(root, sample):
    picture_file(root / "in/a.png", sample)
    (root / "out").mkdir()
    (root / "out/a.png").write_bytes(b"kept")
    return [root / "in/a.png"], {}, root / "in/a.png", \
        "the output exists (use force=True to replace it, or skip_existing=True)", \
        root / "out/a.png"


def folder_named_like_a_picture(root, sample):
    picture_file(root / "in/a.png", sample)
    (root / "in/sub.png").mkdir()
    return [root / "in"], {}, root / "in/sub.png", \
        "a folder, not a file (use recursive=True to descend into it)", None


def one_name_from_two_folders(root, sample):
    picture_file(root / "in/x/p.png", sample)
    picture_file(root / "in/y/p.bmp", sample, 1)
    return [root / "in/x/p.png", root / "in/y/p.bmp"], {}, root / "in/y/p.bmp", \
        ("its output %s is already the output of %s (keep_paths=True keeps the inputs' folders "
         "in the names)" % (root / "out/p.png", root / "in/x/p.png")), None


def one_name_from_one_folder(root, sample):
    picture_file(root / "in/p.png", sample)
    picture_file(root / "in/p.bmp", sample, 1)
    return [root / "in"], {}, root / "in/p.png", \
        ("its output %s is already the output of %s (keep_extension=True keeps the inputs' "
         "extensions in the names)" % (root / "out/p.png", root / "in/p.bmp")), None


def picture_subtitles_mp4_cannot_hold(root, sample):
    # A Blu-ray's picture subtitles (PGS): per cue, a presentation segment
    # of the frame's size with no objects, and an end segment.
    cues = b""
    for number, pts in enumerate((9000, 90000)):
        composition = struct.pack(">HHBHBBBB", 64, 48, 0x10, number, 0x80, 0, 0, 0)
        for kind, data in ((0x16, composition), (0x80, b"")):
            cues += b"PG" + struct.pack(">IIBH", pts, 0, kind, len(data)) + data
    (root / "in").mkdir(parents=True)
    (root / "subs.sup").write_bytes(cues)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=25:duration=1.2", "-i", str(root / "subs.sup"),
                    "-map", "0", "-map", "1", "-c:v", "ffv1", "-c:s", "copy",
                    str(root / "in/clip.mkv")], check=True)
    return [root / "in/clip.mkv"], {"video_codec": "avc1"}, root / "in/clip.mkv", \
        ("subtitle stream 1 (hdmv_pgs_subtitle) cannot be stored in MP4 (use no_subtitles=True "
         "to drop subtitles)"), None


PYTHON_ADVICE = {
    "an existing output": existing_output,
    "a folder named like a picture": folder_named_like_a_picture,
    "one output name from two folders": one_name_from_two_folders,
    "one output name from one folder": one_name_from_one_folder,
    "picture subtitles MP4 cannot hold": picture_subtitles_mp4_cannot_hold,
}


@pytest.mark.parametrize("case", PYTHON_ADVICE.values(), ids=PYTHON_ADVICE.keys())
def test_failures_advise_keyword_arguments(client, tmp_path, sample, case):
    inputs, keywords, failing, error, error_path = case(tmp_path, sample)
    results = skinmark.dask.mark_files(inputs, tmp_path / "out", client, **keywords)
    failed = [r for r in results if "error" in r]
    assert [(r["input"], r["error"], r.get("error_path")) for r in failed] == \
        [(str(failing), error, None if error_path is None else str(error_path))]


def test_names_in_any_encoding(client, tmp_path, sample):
    # A name that is not UTF-8 comes back as os.fsdecode gives it (the
    # batch tool's JSON, which must be UTF-8, cannot hold it), and names the
    # very file.
    folder = os.fsencode(tmp_path / "in")
    os.mkdir(folder)
    names = [b"caf\xe9.png", b"\xff\xfe.jpg"]
    for shift, name in enumerate(names):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(cv2.imencode(".png", photo(sample, 90, 70, shift))[1].tobytes())
    with open(os.path.join(folder, b"bad \xe9.png"), "wb") as file:
        file.write(b"not a picture")
    expected = cli_lines([tmp_path / "in"], tmp_path / "cli")
    results = skinmark.dask.mark_files([tmp_path / "in"], tmp_path / "out", client)

    out = os.fsencode(tmp_path / "out")
    assert [os.fsencode(r["input"]) for r in results] == [
        os.path.join(folder, name) for name in sorted(names + [b"bad \xe9.png"])]
    assert [os.fsencode(r["output"]) for r in results] == [
        os.path.join(out, name.rsplit(b".", 1)[0] + b".png")
        for name in sorted(names + [b"bad \xe9.png"])]
    others = [{k: v for k, v in r.items() if k not in ("input", "output")} for r in results]
    assert others == [{k: v for k, v in line.items() if k not in ("input", "output")}
                      for line in expected]
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")


def writing_worker(pids, folder):
    """The worker process holding a temporary file of `folder` open, if any."""
    prefix = str(folder) + "/."
    for pid in pids:
        try:
            descriptors = os.listdir(f"/proc/{pid}/fd")
        except FileNotFoundError:
            continue
        for fd in descriptors:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(prefix):
                    return pid
            except OSError:
                pass
    return None


@pytest.mark.parametrize("count, size, tasks", [
    # Small files share tasks, yet each of the 3 workers gets several.
    (60, 64, range(3, 21)),
    # Pictures of a few MB of work each: several to a task at most.
    (12, 1200, range(3, 13)),
])
def test_files_are_grouped_into_tasks_with_a_result_each(client, tmp_path, sample, count, size,
                                                          tasks):
    from distributed import get_task_stream

    pictures(tmp_path / "in", sample, count, size)
    expected = cli_lines([tmp_path / "in"], tmp_path / "cli")
    with get_task_stream(client) as stream:
        results = skinmark.dask.mark_files([tmp_path / "in"], tmp_path / "out", client)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")
    assert len(stream.data) in tasks


def test_a_worker_killed_while_writing(client, tmp_path, sample):
    inputs = tmp_path / "in"
    inputs.mkdir()
    # Large enough that writing each output takes a few milliseconds.
    for shift in range(18):
        cv2.imwrite(str(inputs / f"{shift:02}.jpg"), photo(sample, 3000, 2000, shift))
    expected = cli_lines([inputs], tmp_path / "cli")
    # A write lasts a few milliseconds: a run in which none was caught in
    # progress is made again, into a fresh folder.
    for attempt in range(3):
        out = tmp_path / f"out{attempt}"
        pids = list(client.run(os.getpid).values())
        results = []
        run = threading.Thread(target=lambda: results.extend(
            skinmark.dask.mark_files([inputs], out, client)))
        run.start()
        killed = None
        while killed is None and run.is_alive():
            killed = writing_worker(pids, out)
            if killed is not None:
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.0002)
        run.join(timeout=300)
        assert not run.is_alive()
        if killed is not None:
            break
    assert killed is not None, "no write was caught in progress"

    assert results == renamed(expected, tmp_path / "cli", out)
    # Every output whole (equal to the batch tool's), and the killed
    # worker's temporary file gone.
    assert_same_outputs(out, tmp_path / "cli")


@pytest.mark.parametrize("where", ["local", "scheduler"])
def test_the_command_line(client, tree, tmp_path, where):
    # Both programs run in folders of their own with the same arguments, so
    # their JSON lines and error lines must be the same text.
    (tmp_path / "dask").mkdir()
    (tmp_path / "cli").mkdir()
    arguments = ["-r", "--json", "-o", "out", str(tree)]
    cluster = ["--workers", "2"] if where == "local" else ["--scheduler",
                                                           client.scheduler.address]
    mine = subprocess.run([sys.executable, "-m", "skinmark.dask", *cluster, *arguments],
                          cwd=tmp_path / "dask", capture_output=True, text=True, timeout=300)
    theirs = run_cli(*arguments, cwd=tmp_path / "cli")
    assert (mine.returncode, theirs.returncode) == (1, 1)
    assert mine.stdout == theirs.stdout
    assert set(theirs.stderr.splitlines()) <= set(mine.stderr.splitlines())
    assert_same_outputs(tmp_path / "dask/out", tmp_path / "cli/out")


# ---- The command line's options: skinmark's, from the same table.

from skinmark import _skinmark  # noqa: E402
from skinmark.dask import __main__ as dask_command_line  # noqa: E402


def run_dask(*arguments, cwd=None):
    return subprocess.run([sys.executable, "-m", "skinmark.dask", *map(str, arguments)], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def sample_value(row, rule_file):
    """A value the option takes, as a user would give it."""
    if row["key"] == "rule_file":
        return str(rule_file)
    if row["default"] is not None:
        return row["default"]
    if row["choices"]:
        return row["choices"][-1]
    return {"integer": "2", "text": "tcp://127.0.0.1:8786"}[row["kind"]]


def test_every_option_of_the_table_is_taken_and_listed(tmp_path):
    rule_file = tmp_path / "rule.json"
    rule_file.write_text('{"hue": [340, 20]}')
    shown = run_dask("--help")
    assert shown.returncode == 0, shown.stderr
    rows = {row["key"]: row for row in _skinmark._options("dask")}
    for row in rows.values():
        if row["kind"] == "inputs":
            continue
        names = [name for name in (row["short"], row["long"]) if name]
        # The option's line of the help, which names it every way.
        line = [line for line in shown.stdout.splitlines()
                if re.match(r"  %s([ ,]|$)" % re.escape(names[0]), line)]
        assert line and set(names) <= set(line[0].replace(",", " ").split()), row
        if row["kind"] == "help":
            continue
        argv = [names[0], *([] if row["kind"] == "flag" else [sample_value(row, rule_file)])]
        for needed in map(rows.get, row["needs"]):
            argv += [needed["long"],
                     *([] if needed["kind"] == "flag" else [sample_value(needed, rule_file)])]
        argv.append("in.png")
        parsed = dask_command_line._parse(argv)
        assert not isinstance(parsed, int), argv
        inputs, settings = parsed
        # The driver reads the rule file and hands its ranges on.
        key = "hue" if row["key"] == "rule_file" else row["key"]
        assert inputs == ["in.png"] and key in settings, argv


@pytest.mark.parametrize("arguments", [
    ["--format", "gif", "in.png"],
    ["--webp-quality", "0", "in.png"],
    ["--webp-effort", "10", "in.png"],
    ["--jpeg-quality", "101", "in.png"],
    ["--video-codec", "h265", "in.png"],
    ["--video-quality", "x", "in.png"],
    ["--max-pixels", "2.5", "in.png"],
    ["-o", "", "in.png"],
    ["--force", "--skip-existing", "in.png"],
    ["--fromat", "png", "in.png"],
    ["-x", "in.png"],
    ["-r"],
], ids=lambda arguments: " ".join(arguments))
def test_a_bad_command_line_is_refused_in_skinmarks_words(tmp_path, arguments):
    mine = run_dask(*arguments, cwd=tmp_path)
    theirs = run_cli(*arguments, cwd=tmp_path)
    assert (mine.returncode, theirs.returncode) == (2, 2)
    # The same words, each program naming itself where it shows a command.
    mine_error, mine_hint = mine.stderr.splitlines()
    theirs_error = theirs.stderr.splitlines()[0]
    assert mine_error == theirs_error.replace("skinmark -- ", "python3 -m skinmark.dask -- ")
    assert mine_hint == "Run 'python3 -m skinmark.dask --help' for the options."
    assert mine.stdout == "" and list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("options", [
    ["--format", "webp", "--webp-quality", "90", "--keep-extension"],
    ["--mask", "--format", "bmp", "--no-rotate", "--max-pixels", "1e5"],
    ["--format", "JPG", "--jpeg-quality", "80", "--keep-paths", "--accept-damaged"],
    # The driver reads the rule file; the workers judge by its ranges.
    ["--rule", "RULE", "--saturation", "0:200", "--mask"],
], ids=lambda options: " ".join(options))
def test_the_batch_options_reach_the_workers(client, tree, tmp_path, options):
    (tmp_path / "dask").mkdir()
    (tmp_path / "cli").mkdir()
    (tmp_path / "rule.json").write_text('{"hue": [340, 20], "value": [10, 250]}')
    options = [str(tmp_path / "rule.json") if o == "RULE" else o for o in options]
    arguments = ["-r", "--json", *options, "-o", "out", str(tree)]
    mine = run_dask("--scheduler", client.scheduler.address, *arguments, cwd=tmp_path / "dask")
    theirs = run_cli(*arguments, cwd=tmp_path / "cli")
    assert mine.returncode == theirs.returncode
    assert mine.stdout == theirs.stdout
    assert set(theirs.stderr.splitlines()) <= set(mine.stderr.splitlines())
    assert_same_outputs(tmp_path / "dask/out", tmp_path / "cli/out")


@pytest.mark.parametrize("strip", [False, True], ids=["kept", "strip"])
def test_metadata_reaches_the_outputs_unless_strip(client, tmp_path, sample, strip):
    profile = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    exif = Image.Exif()
    exif[0x010F] = "Canon"
    (tmp_path / "in").mkdir()
    Image.fromarray(sample[:, :, ::-1]).save(tmp_path / "in/photo.jpg", icc_profile=profile,
                                             exif=exif.tobytes())
    arguments = [*(["--strip"] if strip else []), "-o", "out", str(tmp_path / "in")]
    for side in ("dask", "cli"):
        (tmp_path / side).mkdir()
    mine = run_dask("--scheduler", client.scheduler.address, *arguments, cwd=tmp_path / "dask")
    theirs = run_cli(*arguments, cwd=tmp_path / "cli")
    assert (mine.returncode, theirs.returncode) == (0, 0), mine.stderr + theirs.stderr
    assert_same_outputs(tmp_path / "dask/out", tmp_path / "cli/out")
    with Image.open(tmp_path / "dask/out/photo.png") as written:
        assert written.info.get("icc_profile") == (None if strip else profile)
        assert written.getexif().get(0x010F) == (None if strip else "Canon")
    results = skinmark.dask.mark_files([tmp_path / "in"], tmp_path / "api", client, strip=strip)
    assert results[0].get("error") is None
    assert (tmp_path / "api/photo.png").read_bytes() == (tmp_path / "cli/out/photo.png").read_bytes()


def test_skip_existing_leaves_earlier_outputs_alone(client, tree, tmp_path):
    for side in ("dask", "cli"):
        (tmp_path / side).mkdir()
        run_cli("-r", "-o", "out", tree, cwd=tmp_path / side)
        for name in ("b.png", "sub/c.png"):
            (tmp_path / side / "out" / name).unlink()
    earlier = {name: (tmp_path / "dask/out" / name).stat().st_mtime_ns
               for name in files_below(tmp_path / "dask/out")}
    arguments = ["-r", "--json", "--skip-existing", "-o", "out", str(tree)]
    mine = run_dask("--scheduler", client.scheduler.address, *arguments, cwd=tmp_path / "dask")
    theirs = run_cli(*arguments, cwd=tmp_path / "cli")
    assert (mine.returncode, mine.stdout) == (theirs.returncode, theirs.stdout)
    assert theirs.stdout.count('"skipped":true') == len(earlier)
    assert {name: (tmp_path / "dask/out" / name).stat().st_mtime_ns for name in earlier} == earlier
    assert_same_outputs(tmp_path / "dask/out", tmp_path / "cli/out")


def test_an_output_folder_named_in_any_encoding_that_cannot_be_made(tmp_path, sample):
    cv2.imwrite(str(tmp_path / "in.png"), photo(sample, 40, 30, 0))
    (tmp_path / "caf\udce9").write_text("a file, not a folder")
    result = subprocess.run([sys.executable, "-m", "skinmark.dask", "-o", b"caf\xe9", "in.png"],
                            cwd=tmp_path, capture_output=True, timeout=300)
    assert result.returncode == _skinmark._EXIT_SETUP_FAILED
    assert result.stderr == (b"skinmark: error: caf\xe9: not a folder, so it cannot be the "
                             b"output folder (-o)\n")


def test_an_unreachable_scheduler_is_a_run_that_cannot_start(tmp_path, sample):
    cv2.imwrite(str(tmp_path / "in.png"), photo(sample, 40, 30, 0))
    result = run_dask("--scheduler", "tcp://127.0.0.1:9", "-o", "out", "in.png", cwd=tmp_path)
    assert result.returncode == _skinmark._EXIT_SETUP_FAILED == 2
    assert result.stderr.startswith(
        "skinmark: error: tcp://127.0.0.1:9: the scheduler cannot be reached"), result.stderr
    assert not (tmp_path / "out").exists()


def test_mark_files_takes_the_options_as_keywords(client, tree, tmp_path):
    expected = cli_lines([tree], tmp_path / "cli", "--format", "jpg", "--jpeg-quality", "80",
                         "--keep-extension")
    results = skinmark.dask.mark_files([tree], tmp_path / "out", client, recursive=True,
                                       format="JPG", jpeg_quality=80, keep_extension=True)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")


def test_mark_files_gives_the_regions_of_the_batch_tool(client, tree, tmp_path):
    expected = cli_lines([tree], tmp_path / "cli", "--regions", "--max-regions", "3")
    results = skinmark.dask.mark_files([tree], tmp_path / "out", client, recursive=True,
                                       regions=True, max_regions=3)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert all(len(r["regions"]) == 3 for r in results if "error" not in r)


def test_mark_files_judges_by_a_rule_as_the_batch_tool_does(client, tree, tmp_path):
    expected = cli_lines([tree], tmp_path / "cli", "--hue", "340:20", "--value", "10:250")
    rule = skinmark.Rule(hue=(340, 20), value=(10, 250))
    results = skinmark.dask.mark_files([tree], tmp_path / "out", client, recursive=True, rule=rule)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")
    with pytest.raises(ValueError, match="rule does not go with hue="):
        skinmark.dask.mark_files([tree], tmp_path / "x", client, rule=rule, hue="0:1")
    with pytest.raises(TypeError, match="skinmark.Rule"):
        skinmark.dask.mark_files([tree], tmp_path / "x", client, rule="340:20")


@pytest.mark.parametrize("keywords, error, text", [
    ({"webp_quality": 0}, ValueError, "webp_quality: Value 0 not in range 1 to 101"),
    ({"webp_effort": 10}, ValueError, "webp_effort: Value 10 not in range 0 to 9"),
    ({"min_region_area": 5}, ValueError, "min_region_area requires regions=True or cover"),
    ({"max_pixels": "2.5"}, ValueError,
     "max_pixels: 2.5 is not a whole number of pixels from 1 to 18446744073709551615"),
    ({"max_pixels": True}, TypeError, "max_pixels must be an int, not bool"),
    ({"force": True, "skip_existing": True}, ValueError, "force excludes skip_existing"),
    ({"workers": 0}, ValueError, "workers: Value 0 not in range 1 to 1024"),
    ({"hue": "0:360"}, ValueError, "hue: hue 360 is outside 0..359"),
    ({"fromat": "png"}, TypeError, "unexpected keyword argument 'fromat' (did you mean 'format'?)"),
    ({"stdout": True}, TypeError, "unexpected keyword argument 'stdout'"),
    # Text that is not UTF-8 (as os.fsdecode gives such bytes) is a bad value too.
    ({"format": "\udcff"}, ValueError, "format: \udcff not in {png,bmp,tiff,webp,jpg}"),
    ({"max_pixels": "1\udcff"}, ValueError,
     "max_pixels: 1\udcff is not a whole number of pixels from 1 to 18446744073709551615"),
], ids=lambda value: str(value) if isinstance(value, dict) else "")
def test_mark_files_refuses_a_bad_keyword_before_anything_runs(tmp_path, keywords, error, text):
    with pytest.raises(error) as caught:
        skinmark.dask.mark_files([tmp_path], tmp_path / "out", **keywords)
    assert str(caught.value) == text
    assert not (tmp_path / "out").exists()


def test_mark_files_refuses_workers_with_a_client(client, tmp_path):
    with pytest.raises(ValueError) as caught:
        skinmark.dask.mark_files([tmp_path], tmp_path / "out", client, workers=2)
    assert str(caught.value) == "workers sizes the local cluster, so it does not go with client"
    assert not (tmp_path / "out").exists()


def run_in_a_terminal(arguments, cwd, seconds=120):
    """Runs `arguments` with a terminal as stdin, stdout and stderr; returns
    (status, everything it wrote), within a bounded time."""
    import pty
    import select

    leader, follower = pty.openpty()
    process = subprocess.Popen(arguments, cwd=cwd, stdin=follower, stdout=follower,
                               stderr=follower)
    os.close(follower)
    written = b""
    deadline = time.monotonic() + seconds
    try:
        while True:
            assert time.monotonic() < deadline, "timed out: " + written.decode(errors="replace")
            if select.select([leader], [], [], 1)[0]:
                try:
                    chunk = os.read(leader, 65536)
                except OSError:  # EIO: the terminal's last user is gone
                    break
                if not chunk:
                    break
                written += chunk
        return process.wait(timeout=seconds), written.decode(errors="replace")
    finally:
        os.close(leader)
        if process.poll() is None:
            process.kill()
            process.wait()


PROGRESS_RUN = """
import sys
from distributed import Client
import skinmark.dask
progress = {"default": None, "on": True, "off": False}[sys.argv[3]]
with Client(sys.argv[1]) as client:
    results = skinmark.dask.mark_files([sys.argv[2]], sys.argv[4], client, recursive=True,
                                       progress=progress)
print("inputs:", len(results), "failed:", sum("error" in r for r in results))
"""

# The batch tool's bar, as it ends: every file done.
FINISHED_BAR = re.compile(r"\r\x1b\[K\[#+\] (\d+)/(\d+) files")


@pytest.mark.parametrize("progress, terminal, bar", [
    ("default", True, True),
    ("off", True, False),
    ("default", False, False),
    ("on", False, True),
])
def test_mark_files_draws_the_batch_tools_progress_bar(client, tree, tmp_path, progress,
                                                       terminal, bar):
    arguments = [sys.executable, "-c", PROGRESS_RUN, client.scheduler.address, str(tree),
                 progress, str(tmp_path / "out")]
    if terminal:
        status, written = run_in_a_terminal(arguments, tmp_path)
    else:
        # Bytes, so that the bar's carriage returns are kept.
        run = subprocess.run(arguments, cwd=tmp_path, capture_output=True, timeout=120)
        status, written = run.returncode, (run.stdout + run.stderr).decode()
    assert status == 0, written
    (inputs, failed), = re.findall(r"inputs: (\d+) failed: (\d+)", written)
    assert int(failed) > 0  # the tree's damaged picture: in the results, not printed
    finished = FINISHED_BAR.findall(written)
    if bar:
        assert finished[-1] == (inputs, inputs)
    else:
        assert finished == [] and "files" not in written
    assert "skinmark: error" not in written and "warning" not in written


def test_mark_files_refuses_a_progress_that_is_not_a_flag(tmp_path):
    with pytest.raises(TypeError, match="^progress must be True, False or None, not str$"):
        skinmark.dask.mark_files([tmp_path], tmp_path / "out", progress="yes")
    assert not (tmp_path / "out").exists()


GUARD_ADVICE = ("the local cluster's worker processes run the main script again as they "
                "start, and would each start a cluster of their own. Put the call under "
                "'if __name__ == \"__main__\":'")


def test_a_call_at_the_top_level_of_a_script_fails_at_once(tmp_path, sample):
    cv2.imwrite(str(tmp_path / "in.png"), photo(sample, 40, 30, 0))
    call = 'results = skinmark.dask.mark_files(["in.png"], "out", workers=1)\n'
    (tmp_path / "unguarded.py").write_text("import skinmark.dask\n" + call)
    run = subprocess.run([sys.executable, "unguarded.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr.splitlines()[-1] == (
        "RuntimeError: mark_files was called at the top level of the main script: " +
        GUARD_ADVICE)
    assert run.stderr.count("Traceback") == 1
    assert not (tmp_path / "out").exists()
    # Under the guard, the same call runs.
    (tmp_path / "guarded.py").write_text(
        "import skinmark.dask\nif __name__ == \"__main__\":\n    " + call +
        "    print(results[0]['output'])\n")
    run = subprocess.run([sys.executable, "guarded.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120)
    assert (run.returncode, run.stdout) == (0, "out/in.png\n"), run.stderr
    assert files_below(tmp_path / "out") == ["in.png"]


def test_a_call_in_a_starting_process_fails_at_once(tmp_path):
    # A spawned process runs the main script again as __mp_main__ while it
    # starts; a call made there is refused at once.
    (tmp_path / "spawning.py").write_text(
        "import multiprocessing, sys\n"
        "import skinmark.dask\n"
        "if __name__ == '__main__':\n"
        "    child = multiprocessing.get_context('spawn').Process(target=print)\n"
        "    child.start()\n"
        "    child.join()\n"
        "    sys.exit(child.exitcode)\n"
        "else:\n"
        "    skinmark.dask.mark_files(['in.png'], 'out')\n")
    run = subprocess.run([sys.executable, "spawning.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr.splitlines()[-1] == (
        "RuntimeError: mark_files was called as a new process started, from the main script "
        "it runs again: " + GUARD_ADVICE)
    assert not (tmp_path / "out").exists()


STDIN_REFUSAL = ("- (standard input) is read by skinmark alone: the workers cannot read this "
                 "program's standard input; give the picture as a file (./- for a file named -)")


def test_standard_input_is_refused_where_the_workers_would_read_it(tmp_path, sample):
    # "-" is skinmark's standard input; a worker would read its own.
    shown = run_dask("--help")
    assert "standard input" not in shown.stdout
    refused = run_dask("-o", "out", "-", cwd=tmp_path)
    assert (refused.returncode, refused.stderr.splitlines()[0]) == (
        2, "skinmark: error: INPUT: " + STDIN_REFUSAL)
    with pytest.raises(ValueError) as caught:
        skinmark.dask.mark_files(["-"], tmp_path / "out")
    assert str(caught.value) == "inputs: " + STDIN_REFUSAL
    assert list(tmp_path.iterdir()) == []
    # A file named "-" is given as ./-, as to skinmark.
    picture_file(tmp_path / "in.png", sample)
    (tmp_path / "in.png").rename(tmp_path / "-")
    done = run_dask("--workers", "1", "--json", "-o", "out", "./-", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["output"] == "out/-.png"


def test_the_command_line_advises_its_own_options(tmp_path, sample):
    # The outputs exist: python3 -m skinmark.dask names the options it
    # takes, which are skinmark's, in skinmark's words.
    picture_file(tmp_path / "in.png", sample)
    arguments = ["--json", "-o", "out", "in.png"]
    for run in range(2):
        mine = run_dask("--workers", "1", *arguments, cwd=tmp_path)
    theirs = run_cli(*arguments, cwd=tmp_path)
    assert (mine.returncode, theirs.returncode) == (1, 1)
    error = ("skinmark: error: out/in.png (output of in.png): the output exists (use --force to "
             "replace it, or --skip-existing)")
    assert error in mine.stderr.splitlines()
    assert theirs.stderr == error + "\n"
    assert json.loads(mine.stdout) == json.loads(theirs.stdout)
    assert json.loads(theirs.stdout)["error_path"] == "out/in.png"


def test_a_rotated_clip_is_named_as_written(client, tmp_path):
    # Matroska cannot carry a rotation, so the lossless output of a rotated
    # clip is a .mov: the result names the file the worker wrote.
    def ffmpeg(*arguments):
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *arguments],
                       cwd=tmp_path, check=True, timeout=120)

    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264",
           "-pix_fmt", "yuv444p", "plain.mp4")
    ffmpeg("-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90", "clip.mp4")
    expected = cli_lines([tmp_path / "clip.mp4"], tmp_path / "cli")
    results = skinmark.dask.mark_files([tmp_path / "clip.mp4"], tmp_path / "out", client)
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    assert results[0]["output"] == str(tmp_path / "out/clip.mov")
    assert files_below(tmp_path / "out") == ["clip.mov"]


# Run in the local cluster's nannies as they start: each waits (a minute at
# most) until the file GATE exists, so that the cluster is still starting
# while the driver marks its first picture.
GATED_START = """
import asyncio, os, time

async def dask_setup(nanny):
    deadline = time.monotonic() + 60
    while not os.path.exists({gate!r}) and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
"""


def test_the_driver_marks_pictures_while_the_local_cluster_starts(tmp_path, sample):
    import dask.config

    inputs = tmp_path / "in"
    pictures(inputs, sample, 40, 600)
    # A clip is always left to the cluster.
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264", "-pix_fmt",
                    "yuv444p", str(inputs / "clip.mp4")], check=True, timeout=120)
    expected = cli_lines([inputs], tmp_path / "cli")
    gate = tmp_path / "gate"
    opener = threading.Thread(target=lambda: (wait_for(lambda: (tmp_path / "out/00.png").exists()),
                                              gate.touch()), daemon=True)
    opener.start()
    # skip_existing: an input marked twice would be reported skipped the
    # second time.
    settings = _skinmark._settings(dict(output_dir=str(tmp_path / "out"), workers=2,
                                        skip_existing=True), "python")
    reported, tally = [], {}
    with dask.config.set({"distributed.nanny.preload": [GATED_START.format(gate=str(gate))]}):
        results = skinmark.dask._run([inputs], settings, None, "python", lambda items: None,
                                     lambda index, result: reported.append(index), tally=tally)
    opener.join(timeout=60)
    assert sorted(reported) == list(range(len(expected)))
    assert results == renamed(expected, tmp_path / "cli", tmp_path / "out")
    # The marked clip's container has a random segment id; the pictures are
    # byte for byte the batch tool's.
    assert files_below(tmp_path / "out") == files_below(tmp_path / "cli")
    for name in files_below(tmp_path / "cli"):
        if name.endswith(".png"):
            assert (tmp_path / "out" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes()
    assert tally["inputs_on_driver"] > 0 and tally["inputs_on_cluster"] > 0, tally
    assert tally["inputs_on_driver"] + tally["inputs_on_cluster"] == len(expected)


# ---- The command line keeps skinmark's promises when its report, its run
# or its cluster is cut short.

def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def pictures(folder, sample, count, size):
    folder.mkdir()
    for shift in range(count):
        cv2.imwrite(str(folder / f"{shift:02}.png"), photo(sample, size, size, shift))
    return sorted(str(p) for p in folder.iterdir())


@pytest.mark.parametrize("stdout, reason", [
    ("full", "no space left on the device"),
    ("closed", "it is closed"),
])
def test_a_lost_report_fails_the_run(tmp_path, sample, stdout, reason):
    pictures(tmp_path / "in", sample, 1, 40)
    command = [sys.executable, "-m", "skinmark.dask", "--workers", "1", "--json", "-o", "out",
               "in"]
    if stdout == "full":
        with open("/dev/full", "w") as full:
            run = subprocess.run(command, cwd=tmp_path, stdout=full, stderr=subprocess.PIPE,
                                 text=True, timeout=120)
    else:
        run = subprocess.run(command, cwd=tmp_path, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, timeout=120,
                             preexec_fn=lambda: os.close(1))
    assert run.returncode == _skinmark._EXIT_SOME_FAILED
    assert run.stderr == f"skinmark: error: standard output: {reason}\n"


# The interrupt comes while the driver marks pictures itself as the local
# cluster starts, or (the driver leaving them all to the cluster) while the
# workers mark them.
@pytest.mark.parametrize("signal_number, status, driver_marks", [
    (signal.SIGINT, 130, "True"), (signal.SIGTERM, 143, "True"),
    (signal.SIGINT, 130, "False")])
def test_an_interrupt_names_every_input_not_done(tmp_path, sample, signal_number, status,
                                                 driver_marks):
    inputs = pictures(tmp_path / "in", sample, 6, 1500)
    env = dict(os.environ, DASK_SKINMARK__DRIVER_MARKS=driver_marks)
    run = subprocess.Popen([sys.executable, "-m", "skinmark.dask", "--workers", "2", "--json",
                            "-o", "out", "in"], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        wait_for(lambda: (tmp_path / "out/00.png").exists())
        # As from a terminal: Ctrl-C reaches the local cluster's worker
        # processes too; a SIGTERM is sent to the program alone.
        if signal_number == signal.SIGINT:
            os.killpg(run.pid, signal_number)
        else:
            run.send_signal(signal_number)
        stdout, stderr = run.communicate(timeout=60)
    finally:
        run.kill()
    assert run.returncode == status
    lines = [json.loads(line) for line in stdout.splitlines()]
    assert [os.path.join(tmp_path, line["input"]) for line in lines] == inputs
    not_done = [line for line in lines if line.get("error") == "not done: the run was interrupted"]
    done = [line for line in lines if "error" not in line]
    # The first output may be on disk before its result reached the driver.
    assert len(done) + len(not_done) == len(inputs)
    name = signal.Signals(signal_number).name
    assert stderr.splitlines() == [
        f"skinmark: error: interrupted by {name} after {len(done)} of 6 inputs; "
        f"{len(not_done)} not done"]
    # Only the done inputs have outputs, and no temporary file is left.
    assert files_below(tmp_path / "out") == sorted(os.path.basename(line["output"])
                                                   for line in done)


@pytest.mark.parametrize("ending", ["no workers", "scheduler gone"])
def test_a_run_that_cannot_finish_ends_and_names_what_was_not_done(tmp_path, sample, ending):
    inputs = pictures(tmp_path / "in", sample, 3, 40)
    cluster = LocalCluster(n_workers=0, processes=True, dashboard_address=None)
    try:
        env = dict(os.environ, DASK_SKINMARK__NO_WORKERS_TIMEOUT="1s")
        run = subprocess.Popen([sys.executable, "-m", "skinmark.dask", "--scheduler",
                                cluster.scheduler_address, "-o", "out", "in"], cwd=tmp_path,
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        try:
            if ending == "scheduler gone":
                # The run's tasks (a few files each) are on the scheduler.
                wait_for(lambda: len(cluster.scheduler.tasks) > 0)
                cluster.close()
            stdout, stderr = run.communicate(timeout=60)
        finally:
            run.kill()
    finally:
        cluster.close()
    reason = {"no workers": "not done: no worker stayed on the cluster for 1 s",
              "scheduler gone": "the task was lost: the scheduler was lost"}[ending]
    assert (run.returncode, stdout) == (_skinmark._EXIT_SOME_FAILED, "")
    # In the order the tasks ended, as failures are reported.
    assert sorted(stderr.splitlines()) == [
        f"skinmark: error: {os.path.relpath(path, tmp_path)}: {reason}" for path in inputs]
    assert files_below(tmp_path / "out") == []


def test_a_scheduler_that_answers_is_waited_for_through_a_long_task(tmp_path, sample):
    # One picture whose task outlasts the scheduler timeout many times over:
    # the scheduler still answers the driver, so the run goes on.
    inputs = pictures(tmp_path / "in", sample, 1, 9000)
    expected = cli_lines(inputs, tmp_path / "cli")
    cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    try:
        env = dict(os.environ, DASK_SKINMARK__SCHEDULER_TIMEOUT="0.3s")
        run = subprocess.run([sys.executable, "-m", "skinmark.dask", "--scheduler",
                              cluster.scheduler_address, "--json", "-o", "out", "in"],
                             cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120)
    finally:
        cluster.close()
    assert (run.returncode, run.stderr) == (0, "")
    assert [json.loads(line) for line in run.stdout.splitlines()] == [
        dict(line, input=os.path.relpath(line["input"], tmp_path), output="out/00.png")
        for line in expected]
    assert_same_outputs(tmp_path / "out", tmp_path / "cli")


def test_a_lost_worker_is_named_once_and_its_tasks_run_again(tmp_path, sample):
    inputs = pictures(tmp_path / "in", sample, 8, 1500)
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    try:
        with Client(cluster) as watching:
            pids = watching.run(os.getpid)
            run = subprocess.Popen([sys.executable, "-m", "skinmark.dask", "--scheduler",
                                    cluster.scheduler_address, "-o", "out", "in"], cwd=tmp_path,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: (tmp_path / "out/00.png").exists())
                address, pid = sorted(pids.items())[0]
                os.kill(pid, signal.SIGKILL)
                stdout, stderr = run.communicate(timeout=120)
            finally:
                run.kill()
    finally:
        cluster.close()
    # No traceback or log line of Dask's: the tool's own lines alone, the
    # closing one counting what the lost worker held.
    assert (run.returncode, stdout) == (0, "")
    warning, closing = stderr.splitlines()
    assert warning == (f"skinmark: warning: worker {address}: lost; its tasks are run again "
                       "on the others")
    assert re.fullmatch(r"skinmark: 1 worker lost during the run; (\d+) tasks? \((\d+) inputs?\) "
                        r"run again on the others", closing), closing
    assert files_below(tmp_path / "out") == [os.path.basename(path) for path in inputs]


def worker_processes(pid):
    """The local cluster's worker processes of the driver `pid`."""
    found = []
    for child in os.listdir("/proc"):
        try:
            with open(f"/proc/{child}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                spawned = b"spawn_main" in cmdline.read()
        except (OSError, ValueError, IndexError):
            continue
        if parent == pid and spawned:
            found.append(int(child))
    return found


def test_workers_killed_over_and_over_end_the_run_in_bounded_time(tmp_path, sample):
    inputs = pictures(tmp_path / "in", sample, 12, 1000)
    # The driver leaves every picture to the workers, which are killed.
    env = dict(os.environ, DASK_SKINMARK__NO_WORKERS_TIMEOUT="1s",
               DASK_SKINMARK__DRIVER_MARKS="False")
    run = subprocess.Popen([sys.executable, "-m", "skinmark.dask", "--workers", "2", "--json",
                            "-o", "out", "in"], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    try:
        # Once the run is under way (a cluster still starting is not watched).
        wait_for(lambda: (tmp_path / "out/00.png").exists())
        deadline = time.monotonic() + 90
        while run.poll() is None:
            assert time.monotonic() < deadline, "the run did not end"
            for pid in worker_processes(run.pid):
                os.kill(pid, signal.SIGKILL)
            try:
                run.wait(timeout=0.2)  # the killing's pace
            except subprocess.TimeoutExpired:
                pass
        stdout, stderr = run.communicate(timeout=60)
    finally:
        run.kill()
    assert run.returncode in (0, 1)
    lines = [json.loads(line) for line in stdout.splitlines()]
    assert [os.path.join(tmp_path, line["input"]) for line in lines] == inputs
    done = [line for line in lines if "error" not in line]
    # Each failure named once, each lost worker a warning; no traceback.
    for text in stderr.splitlines():
        assert re.fullmatch(r"skinmark: (warning: worker \S+: lost; its tasks are run again on "
                            r"the others|error: in/\d\d\.png: .*|\d+ workers? lost during the "
                            r"run; \d+ tasks? \(\d+ inputs?\) run again on the others)", text), text
    assert len([t for t in stderr.splitlines() if "error" in t]) == len(lines) - len(done)
    # The done inputs' outputs alone, whole, and no temporary file left.
    assert files_below(tmp_path / "out") == sorted(os.path.basename(line["output"])
                                                   for line in done)
    for line in done:
        np_marked = skinmark.mark(cv2.imread(os.path.join(tmp_path, line["input"])))
        assert (cv2.imread(os.path.join(tmp_path, line["output"])) == np_marked).all()
