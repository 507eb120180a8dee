"""Fixtures of the Python module's tests: the all-colours picture, the
reference kernel's results on it, sample photos, the batch tool and
OpenCV's skin regions."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

SAMPLE = pathlib.Path(os.environ["SKINMARK_SAMPLE_IMAGE"])
CLI = pathlib.Path(os.environ["SKINMARK_CLI"])


def all_colours_bgr() -> np.ndarray:
    """4096 x 4096 x 3, every 24-bit colour once."""
    index = np.arange(1 << 24, dtype=np.uint32).reshape(4096, 4096)
    return np.stack([index & 255, (index >> 8) & 255, index >> 16], axis=-1).astype(np.uint8)


@pytest.fixture(scope="session")
def all_colours() -> np.ndarray:
    image = all_colours_bgr()
    image.setflags(write=False)
    return image


_REFERENCE_RUN = """
import sys, numpy as np, skinmark
sys.path.insert(0, sys.argv[2])
from conftest import all_colours_bgr
image = all_colours_bgr()
np.save(sys.argv[1] + "/marked.npy", skinmark.mark(image))
np.save(sys.argv[1] + "/mask.npy", skinmark.mask(image))
"""


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """(marked, mask) of the all-colours picture from the reference kernel,
    chosen through the library's own switch in a process of its own."""
    folder = tmp_path_factory.mktemp("reference")
    env = dict(os.environ, SKINMARK_KERNEL="reference")
    subprocess.run(
        [sys.executable, "-c", _REFERENCE_RUN, str(folder), str(pathlib.Path(__file__).parent)],
        env=env,
        check=True,
    )
    return np.load(folder / "marked.npy"), np.load(folder / "mask.npy")


def _regions_of(mask, min_area=1, max_regions=None):
    """OpenCV's 8-connected components of `mask` (nonzero = skin) of at
    least `min_area` pixels as regions() lists them: largest first, ties by
    top, left, then the first pixel in raster order."""
    import cv2

    count, labels, stats, centroids = cv2.connectedComponentsWithStats(
        (mask != 0).astype(np.uint8), connectivity=8, ltype=cv2.CV_32S)
    flat = labels.ravel()
    first = np.full(count, flat.size)
    np.minimum.at(first, flat, np.arange(flat.size))
    found = []
    for label in range(1, count):
        x, y, width, height, area = (int(v) for v in stats[label])
        if area >= min_area:
            found.append(((-area, y, x, int(first[label])),
                          dict(x=x, y=y, width=width, height=height, area=area,
                               cx=float(centroids[label, 0]), cy=float(centroids[label, 1]))))
    found.sort(key=lambda item: item[0])
    return [region for _, region in found][:max_regions]




@pytest.fixture(scope="session")
def region_oracle():
    """The skin regions of a mask as OpenCV finds them (_regions_of)."""
    return _regions_of


@pytest.fixture(scope="session")
def sample() -> np.ndarray:
    import cv2

    return cv2.imread(str(SAMPLE), cv2.IMREAD_COLOR)


def run_cli(*arguments, cwd=None) -> subprocess.CompletedProcess:
    # Messages name paths with their bytes as they are: names that are not
    # UTF-8 come out as os.fsdecode would give them.
    return subprocess.run([str(CLI), *map(str, arguments)], cwd=cwd, capture_output=True,
                          text=True, errors="surrogateescape")
