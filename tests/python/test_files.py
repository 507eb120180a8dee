"""skinmark.read, write and mark_file: the batch tool's reader, writer and
per-file job, with its errors as SkinmarkError."""

import json
import os

import numpy as np
import pytest

import skinmark
from conftest import SAMPLE, run_cli


@pytest.mark.parametrize("name", ["copy.png", "copy.bmp", "copy.tiff", "copy.webp"])
def test_lossless_write_then_read(tmp_path, sample, name):
    skinmark.write(tmp_path / name, sample)
    np.testing.assert_array_equal(skinmark.read(tmp_path / name), sample)
    assert sorted(os.listdir(tmp_path)) == [name]


def test_orders_of_read_and_write(tmp_path, sample):
    np.testing.assert_array_equal(skinmark.read(SAMPLE, order="rgb"), sample[..., ::-1])
    skinmark.write(tmp_path / "rgb.png", sample[..., ::-1], order="rgb")
    np.testing.assert_array_equal(skinmark.read(tmp_path / "rgb.png"), sample)


def test_written_bytes_are_the_batch_tools(tmp_path, sample):
    assert run_cli("-o", tmp_path / "cli", SAMPLE).returncode == 0
    skinmark.write(tmp_path / "mine.png", skinmark.mark(sample))
    assert (tmp_path / "mine.png").read_bytes() == (tmp_path / "cli/nyuryoku1.png").read_bytes()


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


def test_read_refuses_more_pixels_than_allowed():
    with pytest.raises(skinmark.SkinmarkError, match="limit"):
        skinmark.read(SAMPLE, max_pixels=512 * 512 - 1)


def test_write_keeps_an_existing_file_unless_forced(tmp_path, sample):
    target = tmp_path / "out.png"
    target.write_bytes(b"precious")
    with pytest.raises(skinmark.SkinmarkError, match="exists"):
        skinmark.write(target, sample)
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


def test_mark_file_never_replaces_its_input(photo):
    before = photo.read_bytes()
    for output in [photo, photo.parent / "." / photo.name]:
        with pytest.raises(skinmark.SkinmarkError, match="replace the input"):
            skinmark.mark_file(photo, output, force=True)
    assert photo.read_bytes() == before


def test_mark_file_errors(photo, bad_files):
    existing = photo.parent / "taken.png"
    existing.write_bytes(b"kept")
    with pytest.raises(skinmark.SkinmarkError, match="exists") as caught:
        skinmark.mark_file(photo, existing)
    assert caught.value.path == str(existing)
    assert existing.read_bytes() == b"kept"
    with pytest.raises(skinmark.SkinmarkError, match="not a picture") as caught:
        skinmark.mark_file(bad_files / "junk.jpg", bad_files / "junk.png")
    assert caught.value.path == str(bad_files / "junk.jpg")
    assert not (bad_files / "junk.png").exists()
