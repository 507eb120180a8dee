"""Marking a batch of files on a Dask cluster, in tasks of a few files each.

The batch tool's rules hold: inputs, folders and output names are found as
``skinmark`` finds them, an input is never overwritten, outputs are written
atomically and existing ones are kept unless ``force``. The driver plans the
run and reports; each task reads, marks and writes a group of files (about
half a second of work) on whichever worker runs it, so the inputs and the
output folder must be on storage every worker sees under the same paths.
Results still come back per input. While a local cluster the run started
itself is starting, the driver marks the first pictures itself, through the
same engine.

A task whose worker dies (even in the middle of a write) is run again on
another worker by Dask; outputs appear only by an atomic rename, so each one
ends up whole, and the temporary files a killed worker leaves are removed
once the run is over.
"""

import ast
import collections
import multiprocessing
import os
import queue
import sys
import threading
import time
from typing import Any, Callable, Dict, Iterable, List, Optional

import skinmark
from skinmark import _skinmark

__all__ = ["mark_files"]

# Dask runs a task again after an exception this many times; losing its
# worker is counted separately (distributed.scheduler.allowed-failures).
_TASK_RETRIES = 2


def _mark_some(items: List[dict], indices: List[int], settings: dict, threads: int,
               folder: str, surface: str) -> List[dict]:
    # Runs on a worker: planned files, in the folder the driver planned them
    # in (workers run in folders of their own, on other machines too). The
    # results are the engine's objects as dicts, which pickle, one per file.
    return [_skinmark._process_planned(item, index, settings, threads, folder, surface)
            for item, index in zip(items, indices)]


# A task's share of the work, in bytes of input: reading, marking and
# writing take some 6 to 50 MB a second on one core (a 2 MP JPEG is 0.4 MB
# and 25 ms; a 6 MP camera JPEG about 6 MB a second; a PNG of as many
# pixels is larger and slower alike), so this is some 0.1 to 0.7 s. Each file also costs its opening and its output's
# creation, counted as _FILE_BYTES, so that thousands of small files make
# tasks of a few hundred files, not tens of thousands.
_TASK_BYTES = 4 << 20
_FILE_BYTES = 24 << 10
# Each task takes at most this share of what is left for each worker
# thread: the tasks get smaller towards the end of the run, down to
# _TASK_BYTES / 16, so that the workers finish together, and a lost
# worker's share is spread over the others.
_SHARES_PER_THREAD = 2


def _input_bytes(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:  # the task reports it
        return 0


def _tasks(items: List[dict], indices: List[int], threads: int) -> List[List[int]]:
    """The planned items `indices` grouped into tasks, for a cluster of
    `threads` worker threads (0 when none has joined yet). Each video is a
    task of its own, the largest first (a video started last would run on
    alone); the pictures follow in the plan's order, in groups of at most
    _TASK_BYTES, fewer towards the end."""
    videos = [i for i in indices if items[i].get("kind") == "video"]
    videos.sort(key=lambda i: -_input_bytes(items[i]["input"]))
    pictures = [i for i in indices if items[i].get("kind") != "video"]
    costs = [_input_bytes(items[i]["input"]) + _FILE_BYTES for i in pictures]
    left = sum(costs)

    def share() -> int:
        if threads <= 0:
            return _TASK_BYTES
        return min(_TASK_BYTES,
                   max(_TASK_BYTES // 16, left // (threads * _SHARES_PER_THREAD)))

    tasks = [[i] for i in videos]
    group, size, limit = [], 0, share()
    for index, cost in zip(pictures, costs):
        if group and size + cost > limit:
            tasks.append(group)
            group, size, limit = [], 0, share()
        group.append(index)
        size += cost
        left -= cost
    if group:
        tasks.append(group)
    return tasks


def _as_list(inputs: Any) -> list:
    if isinstance(inputs, (str, bytes, os.PathLike)):
        return [inputs]
    return list(inputs)


# Run first in each worker process of a local cluster. A Ctrl-C at the
# terminal reaches the whole process group: the driver stops the run and
# closes the cluster, so the workers themselves take no SIGINT (which would
# end them with a traceback each, and restart them).
_LOCAL_WORKER_SETUP = "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n"


def _start_local_cluster(workers: int):
    import dask.config
    from distributed import Client, LocalCluster

    # Worker processes forked from a server that has imported Dask start in
    # a fraction of the time of spawned ones, which import it each.
    with dask.config.set({"distributed.worker.multiprocessing-method": "forkserver"}):
        cluster = LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0",
            preload=[_LOCAL_WORKER_SETUP],
        )
    return Client(cluster), cluster


# How long closing a local cluster may take, in seconds.
_CLOSE_TIMEOUT = 10


class _LocalStart:
    """A local cluster started in a thread of its own, so that its worker
    processes start while the driver plans the run."""

    def __init__(self, workers: int):
        self._started = None
        self._error = None
        self._thread = threading.Thread(target=self._start, args=(workers,), daemon=True,
                                        name="skinmark-local-cluster")
        self._thread.start()

    def _start(self, workers: int) -> None:
        try:
            self._started = _start_local_cluster(workers)
        except BaseException as error:  # raised again where the driver waits
            self._error = error

    def ready(self) -> bool:
        """Whether the cluster is up, or could not start."""
        return not self._thread.is_alive()

    def client(self):
        """The cluster's client, once it is up; its error if it could not start."""
        self._thread.join()
        if self._error is not None:
            raise self._error
        return self._started[0]

    def close(self) -> None:
        # Bounded: a cluster still starting after an interrupt is waited for
        # a while, then left to end with this process; one whose workers
        # keep dying may not close cleanly either.
        self._thread.join(timeout=6 * _CLOSE_TIMEOUT)
        if self._started is None:
            return
        client, cluster = self._started
        self._started = None
        try:
            client.close(timeout=_CLOSE_TIMEOUT)
            cluster.close(timeout=_CLOSE_TIMEOUT)
        except Exception:
            pass


class _DriverShare:
    """The driver's own part of a run on a local cluster it starts: while
    the worker processes start, it marks pictures from the front of the
    plan in as many threads as the cluster will have workers, through the
    batch engine the workers call. stop() ends the taking and hands back
    what was not taken, for the cluster; each input is taken once, by one
    side or the other."""

    def __init__(self, items: List[dict], indices: List[int], settings: dict, threads: int,
                 folder: str, surface: str, count: int):
        self._items = items
        self._left = collections.deque(indices)
        self._lock = threading.Lock()
        self._run = (settings, threads, folder, surface)
        self.results = queue.SimpleQueue()  # (index, result), as they are done
        self.taken = 0
        self._threads = [threading.Thread(target=self._work, daemon=True,
                                          name="skinmark-driver-%d" % n) for n in range(count)]
        for thread in self._threads:
            thread.start()

    def _next(self) -> Optional[int]:
        with self._lock:
            if not self._left:
                return None
            self.taken += 1
            return self._left.popleft()

    def _work(self) -> None:
        settings, threads, folder, surface = self._run
        while True:
            index = self._next()
            if index is None:
                return
            try:
                result = _skinmark._process_planned(self._items[index], index, settings, threads,
                                                    folder, surface)
            except Exception as error:  # reported as the file's failure, as on a worker
                result = _skinmark._failed_result(self._items[index], str(error), surface)
            self.results.put((index, result))

    def stop(self) -> List[int]:
        """Takes no more inputs; those not taken, in plan order."""
        with self._lock:
            left = list(self._left)
            self._left.clear()
        return left

    def busy(self) -> bool:
        return any(thread.is_alive() for thread in self._threads)

    def join(self) -> None:
        # Each thread ends after the picture in its hands.
        for thread in self._threads:
            thread.join()


# How long a run waits without a result while no worker stays on the
# cluster (all lost, none ever joined, each lost soon after it joined)
# before it gives up on its tasks; Dask's config key, so that
# it can be set in Dask's files or as DASK_SKINMARK__NO_WORKERS_TIMEOUT.
_NO_WORKERS_TIMEOUT = "skinmark.no-workers-timeout"
_NO_WORKERS_DEFAULT = "30s"
# How long a run waits for the scheduler to answer (a result, or a reply to
# the driver's own questions) before it takes it as unreachable: a network
# cut gives no error, only silence. DASK_SKINMARK__SCHEDULER_TIMEOUT.
_SCHEDULER_TIMEOUT = "skinmark.scheduler-timeout"
_SCHEDULER_DEFAULT = "30s"
# How often the driver looks at the cluster while no result comes in.
_WATCH_INTERVAL = 0.2
# How often the driver looks whether the local cluster is up while it
# marks pictures itself.
_DRIVER_POLL = 0.01
# Whether the driver marks pictures itself while the local cluster starts;
# Dask's config key, DASK_SKINMARK__DRIVER_MARKS=False to leave all the
# work to the workers.
_DRIVER_MARKS = "skinmark.driver-marks"


def _driver_marks() -> bool:
    import dask.config

    value = dask.config.get(_DRIVER_MARKS, True)
    return str(value).strip().lower() not in ("false", "no", "off", "0")


class _Cluster:
    """What the driver sees of the cluster while a run waits: the workers
    lost (each named once), the tasks of the run they held, and why the
    run cannot finish, if it cannot."""

    def __init__(self, client):
        import dask.config
        from dask.utils import parse_timedelta

        self._client = client
        self._lost = []
        self._lock = threading.Lock()
        self._patience = parse_timedelta(
            dask.config.get(_NO_WORKERS_TIMEOUT, _NO_WORKERS_DEFAULT), default="s")
        self._silence = parse_timedelta(
            dask.config.get(_SCHEDULER_TIMEOUT, _SCHEDULER_DEFAULT), default="s")
        self._healthy_at = self._heard_at = time.monotonic()
        self._joined = {}  # worker address -> when it was first seen
        self._workers = None  # the addresses the scheduler last gave, once it answered
        self._question = None
        self._next_look = 0.0
        self._keys = set()
        self.workers_lost = 0
        self.retried = set()  # keys of the run's tasks a lost worker held
        # The scheduler's events name every worker it removes, and the tasks
        # it was running.
        client.subscribe_topic("all", self._event)

    def track(self, keys) -> None:
        with self._lock:
            self._keys = set(keys)

    def _event(self, event):
        _, message = event
        if isinstance(message, dict) and message.get("action") == "remove-worker":
            with self._lock:
                self._lost.append(message.get("worker"))
                self.workers_lost += 1
                self.retried |= self._keys & set(message.get("processing-tasks", ()))

    def lost_workers(self) -> list:
        with self._lock:
            lost, self._lost = self._lost, []
        return lost

    def progressed(self) -> None:
        """A result came in: the cluster works."""
        self._healthy_at = self._heard_at = time.monotonic()

    async def _ask_the_scheduler(self) -> None:
        identity = await self._client.scheduler.identity()
        self._workers = set(identity.get("workers", {}))
        self._heard_at = time.monotonic()

    def _ask(self) -> None:
        import asyncio

        if self._question is None or self._question.done():
            self._question = asyncio.run_coroutine_threadsafe(
                self._ask_the_scheduler(), self._client.loop.asyncio_loop)

    def scheduler_silent(self) -> bool:
        return time.monotonic() - self._heard_at >= self._silence

    def stopped(self) -> Optional[str]:
        """Why the run cannot finish, or None while it can. It cannot when
        the scheduler is lost or does not answer, or when no result came in
        and no worker stayed on the cluster for the whole patience: all
        workers lost, none ever joined, or each one lost again soon after it
        joined."""
        now = time.monotonic()
        if now < self._next_look:
            return None
        self._next_look = now + _WATCH_INTERVAL
        if self._client.status not in ("running", "connecting"):
            return "the scheduler was lost"
        self._ask()
        if self.scheduler_silent():
            return "the scheduler did not answer for %g s" % self._silence
        if self._workers is not None:
            workers = self._workers
        else:
            try:
                workers = set(self._client.scheduler_info().get("workers", {}))
            except OSError:
                workers = set()
        self._joined = {address: self._joined.get(address, now) for address in workers}
        if any(now - joined >= self._patience for joined in self._joined.values()):
            self._healthy_at = now
        if now - self._healthy_at >= self._patience:
            return "no worker stayed on the cluster for %g s" % self._patience
        return None


def _threads_of(client) -> int:
    # The worker threads the scheduler last told the client about.
    try:
        workers = client.scheduler_info().get("workers", {})
    except OSError:
        return 0
    return sum(int(worker.get("nthreads", 1)) for worker in workers.values())


def _run(
    inputs: Iterable[Any],
    settings: Dict[str, Any],
    client: Any,
    surface: str,
    started: Callable[[int], None],
    finished: Callable[[int, dict], None],
    closing_notes: Optional[list] = None,
    worker_lost: Callable[[str], None] = lambda address: None,
    tally: Optional[dict] = None,
) -> List[dict]:
    # settings: the run's options as _skinmark._settings gave them back
    # (keyword -> value), read again by the batch engine on every side;
    # surface: whose options the hints name, "python" or "dask" (the
    # command line). An interrupt (KeyboardInterrupt) reports every input
    # not done as not done, then goes on up once the run is cleaned up.
    # tally, when given, gets the workers lost during the run
    # ("workers_lost"), the tasks they held that were run again
    # ("tasks_retried") and those tasks' inputs ("inputs_retried"), and how
    # many inputs the driver did itself ("inputs_on_driver") and the cluster
    # was given ("inputs_on_cluster").
    starting = None
    workers = 0
    threads = 1  # A cluster's workers are usually given a thread per core.
    if client is None:
        workers = settings.get("workers") or os.cpu_count() or 1
        # The worker processes start while the inputs are walked.
        starting = _LocalStart(workers)
        # Worker processes and the kernel threads inside each share the
        # cores of this machine.
        threads = max(1, (os.cpu_count() or 1) // workers)
    items: List[dict] = []
    results: List[Optional[dict]] = []

    def done(index: int, result: dict) -> None:
        results[index] = result
        finished(index, result)

    def fail_the_rest(reason: str) -> None:
        for index, result in enumerate(results):
            if result is None:
                done(index, _skinmark._failed_result(items[index], reason, surface))

    outputs: List[str] = []
    temporaries_before: set = set()
    existed_before: set = set()
    watch = None
    futures = []
    tasks: List[List[int]] = []
    share = None

    def collect(block: bool = False) -> None:
        # The driver's own results, reported from this thread alone.
        while share is not None:
            try:
                index, result = share.results.get(block=block, timeout=_DRIVER_POLL)
            except queue.Empty:
                return
            done(index, result)
            block = False

    def settle_the_driver() -> None:
        # Its pictures in hand are finished and reported before anything
        # is reported not done or cleaned up.
        if share is not None:
            share.stop()
            share.join()
            collect()

    try:
        items, notes = _skinmark._plan_run(_as_list(inputs), settings, surface)
        if closing_notes is not None:
            closing_notes.append(notes)
        results = [None] * len(items)
        started(len(items))
        outputs = [item["output"] for item in items if "error" not in item]
        temporaries_before = set(_skinmark._temporary_files(outputs))
        existed_before = {output for output in outputs if os.path.lexists(output)}
        folder = os.getcwd()
        submitted = []
        for index, item in enumerate(items):
            if "error" in item:
                # Refused while planning: reported without touching a file.
                done(index, _skinmark._process_planned(item, index, settings, threads, folder,
                                                       surface))
            else:
                submitted.append(index)
        if starting is not None and _driver_marks():
            # Videos stay for the cluster: one could hold the run long
            # after the workers are up.
            share = _DriverShare(items, [i for i in submitted if items[i].get("kind") != "video"],
                                 settings, threads, folder, surface, workers)
            while not starting.ready() and (share.busy() or not share.results.empty()):
                collect(block=True)
            left = set(share.stop())
            submitted = [i for i in submitted if i in left or items[i].get("kind") == "video"]
        if submitted and starting is not None:
            client = starting.client()
        if not submitted:
            settle_the_driver()
            return [r for r in results if r is not None]
        from distributed import as_completed

        watch = _Cluster(client)
        tasks = _tasks(items, submitted, _threads_of(client))
        # One call for all tasks: submitting them one by one costs the
        # driver about a millisecond each.
        futures = client.map(
            _mark_some, [[items[i] for i in task] for task in tasks], tasks,
            settings=settings, threads=threads, folder=folder, surface=surface,
            pure=False, retries=_TASK_RETRIES,
        )
        watch.track(future.key for future in futures)
        # The driver's pictures in hand end while the workers begin.
        settle_the_driver()
        pending = dict(zip(futures, tasks))
        # Results come back in batches: a result() call per future would be
        # a round trip to a worker each.
        completed = as_completed(pending, with_results=True, raise_errors=False)
        stopped = None
        while pending:
            batch = completed.next_batch(block=False)
            for address in watch.lost_workers():
                worker_lost(address)
            for future, result in batch:
                task = pending.pop(future)
                if future.status == "finished":
                    for index, one in zip(task, result):
                        done(index, one)
                    continue
                if future.status == "cancelled":  # the scheduler was lost
                    reason = "the task was lost: the scheduler was lost"
                else:  # a worker lost too often, say
                    error = result[1] if isinstance(result, tuple) else result
                    reason = "the task failed on the cluster: %s" % (
                        str(error) or type(error).__name__)
                for index in task:
                    done(index, _skinmark._failed_result(items[index], reason, surface))
            if batch:
                watch.progressed()
            if batch or not pending:
                continue
            stopped = watch.stopped()
            if stopped is not None:
                break
            with completed.thread_condition:
                completed.thread_condition.wait(_WATCH_INTERVAL)
        if stopped is not None:
            fail_the_rest("not done: " + stopped)
    except KeyboardInterrupt:
        settle_the_driver()
        fail_the_rest(_skinmark._NOT_DONE)
        raise
    finally:
        settle_the_driver()
        # A scheduler that does not answer is not asked to cancel: the
        # question would wait as long again.
        if (watch is not None and client.status == "running"
                and not watch.scheduler_silent()):
            try:
                client.unsubscribe_topic("all")
                if futures:
                    client.cancel(futures)
            except Exception:  # the cluster is going anyway
                pass
        if starting is not None:
            starting.close()
        if tally is not None:
            tally.update(inputs_on_driver=share.taken if share is not None else 0,
                         inputs_on_cluster=sum(len(task) for task in tasks))
        if watch is not None and tally is not None:
            by_key = {future.key: task for future, task in zip(futures, tasks)}
            tally.update(workers_lost=watch.workers_lost, tasks_retried=len(watch.retried),
                         inputs_retried=sum(len(by_key[key]) for key in watch.retried))
        # A task still running when the run stopped may have put its output
        # in place after the input was reported not done: such an output,
        # new in this run, is removed, as the batch tool removes the output
        # in progress.
        for index, item in enumerate(items):
            result = results[index]
            if (result is not None and result.get("error", "").startswith("not done")
                    and "error" not in item and item["output"] not in existed_before):
                try:
                    os.unlink(item["output"])
                except FileNotFoundError:
                    pass
        # Workers killed while writing leave their temporary files behind;
        # only those that appeared during this run are removed.
        for path in set(_skinmark._temporary_files(outputs)) - temporaries_before:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
    return [r for r in results if r is not None]


_UNGUARDED_CALL = (
    "mark_files was called %s: the local cluster's worker processes run the main script "
    "again as they start, and would each start a cluster of their own. Put the call under "
    "'if __name__ == \"__main__\":'")


def _is_main_test(test: ast.expr) -> bool:
    # __name__ == "__main__", either way round.
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1
            and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return (any(isinstance(side, ast.Name) and side.id == "__name__" for side in sides) and
            any(isinstance(side, ast.Constant) and side.value == "__main__" for side in sides))


def _called_unguarded_from_the_main_script() -> bool:
    """Whether this call comes from the top level of the main script (a file
    run by python3 FILE or -m), outside every ``if __name__ ==
    "__main__":``: the code that multiprocessing's spawn method runs again
    in each new process, the local cluster's workers included."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    if main is None or not path:
        return False  # the REPL, -c, a notebook: nothing is run again
    top = None
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_code.co_name == "<module>" and frame.f_globals is vars(main):
            top = frame
        frame = frame.f_back
    if top is None:
        return False
    try:
        with open(path, "rb") as source:
            tree = ast.parse(source.read(), path)
    except (OSError, SyntaxError, ValueError):
        return False
    line = top.f_lineno
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and _is_main_test(node.test) and any(
                statement.lineno <= line <= statement.end_lineno for statement in node.body):
            return False
    return True


def _refuse_a_call_in_a_process_bootstrap() -> None:
    # A process started by multiprocessing's spawn or forkserver method runs
    # the parent's main script (as __mp_main__) while it bootstraps: a call
    # made there would start processes of its own, which multiprocessing
    # refuses, and Dask's nannies would retry for ever.
    if getattr(multiprocessing.current_process(), "_inheriting", False):
        raise RuntimeError(_UNGUARDED_CALL % "as a new process started, from the main script "
                           "it runs again")


def _refuse_an_unguarded_call() -> None:
    # The driver's side of the same fault, told before the local cluster is
    # started: its workers would each run the call again as they start.
    if _called_unguarded_from_the_main_script():
        raise RuntimeError(_UNGUARDED_CALL % "at the top level of the main script")


def mark_files(
    inputs: Iterable[Any],
    output_dir: Any,
    client: Any = None,
    mask: bool = False,
    force: bool = False,
    *,
    recursive: bool = False,
    workers: Optional[int] = None,
    progress: Optional[bool] = None,
    rule: Any = None,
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

    Returns one dict per input, in input order, with the fields of the batch
    tool's JSON lines: input, output, width, height, skin_pixels, skin_ratio
    (frames for videos), or input, output and error (error_path when the
    reason is about another path than the input) for a file that failed;
    warnings when there are some. Paths are str as os.fsdecode gives them,
    so names in any encoding are kept. A failed file does not stop the
    others. An output folder that cannot be made raises SkinmarkError before
    anything runs. A run that cannot finish (the scheduler lost or silent
    for the config's skinmark.scheduler-timeout, 30 s, or no workers for
    its skinmark.no-workers-timeout, 30 s) fails the inputs it leaves; a
    KeyboardInterrupt cancels the run, cleans up and goes on up.

    rule: a skinmark.Rule every input is judged by (None: the default
    rule), as the tool's --hue, --saturation and --value give it; it does not
    go with those options' keywords (hue=, saturation=, value=, rule_file=).

    progress: the batch tool's progress bar on stderr (files done, and the
    frames of the videos in progress); by default shown when stderr is a
    terminal, as the tool shows it. Errors and warnings are not printed:
    they are in the results.

    Call it under ``if __name__ == "__main__":`` in a script: the local
    cluster's worker processes run the script's top level again as they
    start, and a call there raises RuntimeError.
    """
    _refuse_a_call_in_a_process_bootstrap()
    if client is None:
        _refuse_an_unguarded_call()
    if progress is not None and not isinstance(progress, bool):
        raise TypeError("progress must be True, False or None, not %s" % type(progress).__name__)
    if client is not None and workers is not None:
        # As --workers does not go with --scheduler.
        raise ValueError("workers sizes the local cluster, so it does not go with client")
    if rule is not None:
        if not isinstance(rule, skinmark.Rule):
            raise TypeError("rule must be a skinmark.Rule or None, not %s" % type(rule).__name__)
        given = [key for key in ("rule_file", "hue", "saturation", "value") if key in options]
        if given:
            raise ValueError("rule does not go with %s=, which also set the rule" % given[0])
        options = dict(options, **{field: "%d:%d" % getattr(rule, field)
                                   for field in ("hue", "saturation", "value")})
    settings = _skinmark._settings(
        dict(options, output_dir=output_dir, mask=mask, force=force, recursive=recursive,
             workers=workers),
        "python")
    if progress is None:
        progress = sys.stderr is not None and sys.stderr.isatty()
    if not progress:
        return _run(inputs, settings, client, "python", lambda items: None,
                    lambda index, result: None)
    bar = _skinmark._Reporter(False, True, messages=False)
    try:
        return _run(inputs, settings, client, "python", bar.started, bar.finished)
    finally:
        bar.close()
