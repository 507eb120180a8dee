import os
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Order = Literal["bgr", "rgb"]
_Image = npt.NDArray[np.uint8]

__version__: str

class SkinmarkError(OSError):
    path: Optional[str]
    reason: str

class SkinmarkFileNotFoundError(SkinmarkError, FileNotFoundError): ...
class SkinmarkPermissionError(SkinmarkError, PermissionError): ...
class SkinmarkFileExistsError(SkinmarkError, FileExistsError): ...
class SkinmarkIsADirectoryError(SkinmarkError, IsADirectoryError): ...
class SkinmarkNotADirectoryError(SkinmarkError, NotADirectoryError): ...

class Rule:
    def __init__(
        self,
        hue: Sequence[int] = ...,
        saturation: Sequence[int] = ...,
        value: Sequence[int] = ...,
    ) -> None: ...
    @property
    def hue(self) -> Tuple[int, int]: ...
    @property
    def saturation(self) -> Tuple[int, int]: ...
    @property
    def value(self) -> Tuple[int, int]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def to_json(self) -> str: ...
    @classmethod
    def from_json(cls, text: Union[str, bytes], source: str = ...) -> "Rule": ...
    @classmethod
    def load(cls, path: _Path) -> "Rule": ...
    def save(self, path: _Path) -> None: ...

DEFAULT_RULE: Rule

def mark(
    image: _Image,
    *,
    out: Optional[_Image] = ...,
    order: _Order = ...,
    threads: int = ...,
    rule: Optional[Rule] = ...,
) -> _Image: ...
def mask(
    image: _Image, *, order: _Order = ..., threads: int = ..., rule: Optional[Rule] = ...
) -> _Image: ...
def count(
    image: _Image, *, order: _Order = ..., threads: int = ..., rule: Optional[Rule] = ...
) -> int: ...
def regions(
    image: _Image,
    *,
    order: _Order = ...,
    min_area: int = ...,
    max_regions: Optional[int] = ...,
    threads: int = ...,
) -> List[Dict[str, Union[int, float]]]: ...
def cover(
    image: _Image,
    *,
    mode: Literal["blur", "pixelate", "fill"] = ...,
    margin: int = ...,
    block: int = ...,
    colour: Tuple[int, int, int] = ...,
    min_area: int = ...,
    order: _Order = ...,
    threads: int = ...,
) -> _Image: ...
def hsv(r: int, g: int, b: int) -> Tuple[int, int, int]: ...
def is_skin(r: int, g: int, b: int, *, rule: Optional[Rule] = ...) -> bool: ...
def explain(r: int, g: int, b: int, *, rule: Optional[Rule] = ...) -> dict[str, Any]: ...
def read(
    path: _Path,
    *,
    order: _Order = ...,
    max_pixels: int = ...,
    accept_damaged: bool = ...,
    keep_alpha: bool = ...,
) -> _Image: ...
def write(
    path: _Path,
    image: _Image,
    *,
    order: _Order = ...,
    force: bool = ...,
    quality: Optional[int] = ...,
) -> None: ...
def mark_file(
    input: _Path,
    output: _Path,
    *,
    mask: bool = ...,
    force: bool = ...,
    strip: bool = ...,
    threads: int = ...,
    skip_existing: bool = ...,
    accept_damaged: bool = ...,
    video_codec: Optional[Literal["ffv1", "mp4v", "avc1"]] = ...,
    quality: Optional[int] = ...,
    regions: bool = ...,
    min_region_area: Optional[int] = ...,
    max_regions: Optional[int] = ...,
    rule: Optional[Rule] = ...,
) -> dict[str, Any]: ...
