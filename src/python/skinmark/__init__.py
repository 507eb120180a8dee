"""Skin-colour marking for numpy arrays and picture files.

Every pixel is judged by a fixed integer hue/saturation/value rule; pixels
that fail it are painted pure blue. Arrays are uint8, HxWx3 (or HxWx4, alpha
kept), in OpenCV's blue-green-red order unless ``order="rgb"`` is given.

    out = skinmark.mark(image)            # a marked copy
    skinmark.mark(image, out=image)       # in place
    mask = skinmark.mask(image)           # HxW, 255 skin, 0 not
    n = skinmark.count(image)             # skin pixels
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

from skinmark._skinmark import (
    SkinmarkError,
    SkinmarkFileExistsError,
    SkinmarkFileNotFoundError,
    SkinmarkIsADirectoryError,
    SkinmarkNotADirectoryError,
    SkinmarkPermissionError,
    __version__,
    count,
    hsv,
    is_skin,
    mark,
    mark_file,
    mask,
    read,
    write,
)

from skinmark._skinmark import _kernel_environment_error

if _kernel_environment_error() is not None:
    raise ValueError(_kernel_environment_error())

__all__ = [
    "SkinmarkError",
    "__version__",
    "count",
    "hsv",
    "is_skin",
    "mark",
    "mark_file",
    "mask",
    "read",
    "write",
]
