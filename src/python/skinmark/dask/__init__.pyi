import os
from typing import Any, Callable, Iterable, Optional, Union

from distributed import Client

from skinmark import Rule

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def mark_files(
    inputs: Iterable[_Path],
    output_dir: _Path,
    client: Optional[Client] = ...,
    mask: bool = ...,
    force: bool = ...,
    *,
    recursive: bool = ...,
    workers: Optional[int] = ...,
    progress: Optional[bool] = ...,
    rule: Optional[Rule] = ...,
    **options: Any,
) -> list[dict[str, Any]]: ...
