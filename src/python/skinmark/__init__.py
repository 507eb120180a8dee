"""Skin-colour marking for numpy arrays and picture files.

Every pixel is judged by an integer hue/saturation/value rule; pixels
that fail it are painted pure blue. Arrays are uint8, HxWx3 (or HxWx4, alpha
kept), in OpenCV's blue-green-red order unless ``order="rgb"`` is given.

    out = skinmark.mark(image)            # a marked copy
    skinmark.mark(image, out=image)       # in place
    mask = skinmark.mask(image)           # HxW, 255 skin, 0 not
    n = skinmark.count(image)             # skin pixels
    found = skinmark.regions(image)       # skin regions, largest first
    rule = skinmark.Rule(hue=(340, 20))   # other ranges: rule= on each
    skinmark.explain(255, 145, 0)         # why a colour is or is not skin
    hidden = skinmark.cover(image)        # their boxes blurred (or pixelated, filled)
    img = skinmark.read("photo.jpg")      # the batch tool's reader
    skinmark.write("out.png", img)        # atomic, as the batch tool writes
    info = skinmark.mark_file("in.jpg", "out.png")

Files that cannot be read, marked or written raise SkinmarkError, whose
``path`` and ``reason`` say which and why. It is an OSError: a system
condition sets ``errno`` and is also Python's own subclass for it (a
missing file is a FileNotFoundError). Paths are str, bytes or os.PathLike;
one holding a NUL byte raises ValueError. Spreading a folder over a Dask
cluster: see skinmark.dask.
"""

import sys as _sys

from skinmark._skinmark import (
    SkinmarkError,
    SkinmarkFileExistsError,
    SkinmarkFileNotFoundError,
    SkinmarkIsADirectoryError,
    SkinmarkNotADirectoryError,
    SkinmarkPermissionError,
    __version__,
    count,
    explain,
    cover,
    hsv,
    is_skin,
    mark,
    mark_file,
    mask,
    read,
    regions,
    write,
)

from skinmark._skinmark import _kernel_environment_error
from skinmark._rule import DEFAULT_RULE, Rule


def _started_as_the_dask_tool() -> bool:
    # python3 [FLAGS] -m skinmark.dask: runpy imports this package before
    # the tool's own code runs.
    argv = getattr(_sys, "orig_argv", [])
    return any(flag == "-m" and module == "skinmark.dask"
               for flag, module in zip(argv[1:], argv[2:]))


if _kernel_environment_error() is not None:
    if _started_as_the_dask_tool():
        # Refused as the batch tool refuses it, words and status, rather
        # than with a traceback of the import.
        from skinmark._skinmark import _EXIT_USAGE, _print_error

        _print_error("", _kernel_environment_error())
        _sys.exit(_EXIT_USAGE)
    raise ValueError(_kernel_environment_error())

__all__ = [
    "DEFAULT_RULE",
    "Rule",
    "SkinmarkError",
    "__version__",
    "count",
    "cover",
    "explain",
    "hsv",
    "is_skin",
    "mark",
    "mark_file",
    "mask",
    "read",
    "regions",
    "write",
]
