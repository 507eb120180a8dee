"""Marking a batch of files on a Dask cluster, one task per file.

The batch tool's rules hold: inputs, folders and output names are found as
``skinmark`` finds them, an input is never overwritten, outputs are written
atomically and existing ones are kept unless ``force``. The driver plans the
run and reports; each task reads, marks and writes one file on whichever
worker runs it, so the inputs and the output folder must be on storage every
worker sees under the same paths.

A task whose worker dies (even in the middle of a write) is run again on
another worker by Dask; outputs appear only by an atomic rename, so each one
ends up whole, and the temporary files a killed worker leaves are removed
once the run is over.
"""

import os
from typing import Any, Callable, Iterable, List, Optional

from skinmark import _skinmark

__all__ = ["mark_files"]

# Dask runs a task again after an exception this many times; losing its
# worker is counted separately (distributed.scheduler.allowed-failures).
_TASK_RETRIES = 2


def _mark_one(item: tuple, index: int, settings: dict, count_skin: bool, threads: int) -> tuple:
    # Runs on a worker: one planned file, its result as a picklable tuple.
    return _skinmark._process_planned(item, index, settings, count_skin, threads)


def _resolved(item: tuple, folder: bytes) -> tuple:
    # Workers run in folders of their own, on other machines too: they are
    # given the paths resolved against the driver's working folder.
    input_path, relative, kind, output, error_path, reason = item
    return (os.path.join(folder, input_path), relative, kind, os.path.join(folder, output),
            error_path, reason)


def _as_given(result: tuple, item: tuple, folder: bytes) -> tuple:
    # The result as the batch tool would name its paths: as given.
    fields = list(result)
    fields[1], fields[2] = item[0], item[3]
    prefix = folder.rstrip(b"/") + b"/"
    error_path = fields[4]
    if error_path.startswith(prefix) and not item[3].startswith(b"/"):
        fields[4] = error_path[len(prefix):]
    return tuple(fields)


def _lost_task_result(item: tuple, index: int, error: BaseException) -> tuple:
    input_path, _, kind, output, _, _ = item
    reason = "the task failed on the cluster: %s" % (str(error) or type(error).__name__)
    return (index, input_path, output, kind, input_path, reason, 0, 0, 0, 0, False)


def _as_list(inputs: Any) -> list:
    if isinstance(inputs, (str, bytes, os.PathLike)):
        return [inputs]
    return list(inputs)


def _start_local_cluster(workers: int):
    from distributed import Client, LocalCluster

    cluster = LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"
    )
    return Client(cluster), cluster


def _run(
    inputs: Iterable[Any],
    settings: dict,
    client: Any,
    count_skin: bool,
    started: Callable[[int], None],
    finished: Callable[[tuple], None],
    closing_notes: Optional[list] = None,
) -> List[tuple]:
    # `settings`: the run's options as _skinmark._settings gave them back
    # (keyword -> value), read again by the batch engine on every side.
    items, notes = _skinmark._plan_run(_as_list(inputs), settings)
    if closing_notes is not None:
        closing_notes.append(notes)
    started(len(items))
    results: List[Optional[tuple]] = [None] * len(items)

    def done(result: tuple) -> None:
        results[result[0]] = result
        finished(result)

    outputs = [item[3] for item in items if item[5] is None]
    temporaries_before = set(_skinmark._temporary_files(outputs))
    cluster = None
    try:
        if client is None:
            workers = settings.get("workers") or os.cpu_count() or 1
            client, cluster = _start_local_cluster(workers)
            # Worker processes and the kernel threads inside each share the
            # cores of this machine.
            threads = max(1, (os.cpu_count() or 1) // workers)
        else:
            # A cluster's workers are usually given a thread per core.
            threads = 1
        from distributed import as_completed

        folder = os.fsencode(os.getcwd())
        submitted = []
        for index, item in enumerate(items):
            if item[5] is not None:
                # Refused while planning: reported without touching a file.
                done(_skinmark._process_planned(item, index, settings, count_skin, threads))
            else:
                submitted.append(index)
        # One call for all tasks: submitting them one by one costs the
        # driver about a millisecond each.
        futures = client.map(
            _mark_one, [_resolved(items[i], folder) for i in submitted], submitted,
            settings=settings, count_skin=count_skin, threads=threads,
            pure=False, retries=_TASK_RETRIES,
        )
        pending = dict(zip(futures, submitted))
        # Results come back in batches: a result() call per future would be
        # a round trip to a worker each.
        for future, result in as_completed(pending, with_results=True, raise_errors=False):
            index = pending[future]
            if future.status == "finished":
                result = _as_given(result, items[index], folder)
            else:  # a worker lost too often, say
                result = _lost_task_result(items[index], index, future.exception())
            done(result)
    finally:
        if cluster is not None:
            client.close()
            cluster.close()
        # Workers killed while writing leave their temporary files behind;
        # only those that appeared during this run are removed.
        for path in set(_skinmark._temporary_files(outputs)) - temporaries_before:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
    return [r for r in results if r is not None]


def mark_files(
    inputs: Iterable[Any],
    output_dir: Any,
    client: Any = None,
    mask: bool = False,
    force: bool = False,
    *,
    recursive: bool = False,
    workers: Optional[int] = None,
    **options: Any,
) -> List[dict]:
    """Marks (or masks, with ``mask``) every input into ``output_dir``.

    inputs: files and folders, as given to the batch tool (a single path is
    taken as a list of one); folders are descended with ``recursive``.
    client: a distributed.Client of the cluster to run on; by default a
    local cluster of ``workers`` worker processes (default: one per core) is
    started for the run and closed after it.
    options: the batch tool's other options, named as ``python3 -m
    skinmark.dask --help`` lists them with '_' for '-' (format="jpg",
    skip_existing=True, max_pixels=10**8, ...). An unknown keyword raises
    TypeError, a bad value ValueError, both before anything runs.

    Returns one dict per input, in input order, as the batch tool's JSON
    lines: input, output, width, height, skin_pixels, skin_ratio (frames
    for videos), or input, output and error for a file that failed. A failed
    file does not stop the others. An output folder that cannot be made
    raises SkinmarkError before anything runs.
    """
    import json

    settings = _skinmark._settings(
        dict(options, output_dir=output_dir, mask=mask, force=force, recursive=recursive,
             workers=workers),
        "python")
    results = _run(inputs, settings, client, True, lambda items: None, lambda result: None)
    return [json.loads(_skinmark._json_line(r)) for r in results]
