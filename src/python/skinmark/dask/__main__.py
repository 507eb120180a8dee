"""python3 -m skinmark.dask: the batch tool's run, spread over a Dask cluster.

The options are the batch tool's own, from the option table the extension
exports (_skinmark._options): their names, defaults and help are those of
``skinmark --help``, and their values are checked by the same code, which
refuses a bad one with the same words.
"""

import argparse
import logging
import os
import signal
import sys
import textwrap

from skinmark import _skinmark

# Before anything opens a file or socket: a closed standard output gets a
# placeholder, so nothing else takes its number (and JSON lines never go
# into a cluster's socket).
_skinmark._guard_standard_streams()
# The log lines and tracebacks of Dask and the libraries under it (a worker
# restarted, a connection closed) are not the tool's report, which names
# lost workers itself: this process logs nothing, and the local cluster's
# worker processes inherit a silent distributed logger.
logging.disable(logging.CRITICAL)
os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")

from skinmark.dask import _CLOSE_TIMEOUT, _run  # noqa: E402

_SURFACE = "dask"
_PROGRAM = "python3 -m skinmark.dask"


class _Stop(Exception):
    """The command line is done with before a run: help printed (status 0)
    or a usage error (its text)."""

    def __init__(self, usage_error=None):
        super().__init__(usage_error)
        self.usage_error = usage_error


class _Parser(argparse.ArgumentParser):
    # argparse's own complaints (an option without its value, say) are
    # usage errors like the others, and --help ends the parse, not the
    # process.
    def error(self, message):
        raise _Stop(message)

    def exit(self, status=0, message=None):
        if message:
            sys.stderr.write(message)
        raise _Stop()


def _epilog() -> str:
    return (textwrap.fill(_skinmark._input_formats_note(), 78) + "\n\n"
            + _skinmark._exit_status_help())


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=_PROGRAM,
        usage="%(prog)s [OPTIONS] INPUT...",
        description=textwrap.fill(
            "Marks every non-skin pixel of pictures and videos blue (or writes skin masks), "
            "in Dask tasks of a few files each, with the outputs named as skinmark names "
            "them.", 78),
        epilog=_epilog(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
        add_help=False,
        # An abbreviation is an unknown option, as in skinmark.
        allow_abbrev=False,
    )
    groups = {}
    for row in _skinmark._options(_SURFACE):
        # argparse formats help texts with %; it fills the lines itself.
        text = " ".join(row["help"].split("\n")).replace("%", "%%")
        if row["kind"] == "inputs":
            parser.add_argument(row["key"], nargs="*", metavar=row["long"], help=text)
            continue
        if row["group"] not in groups:
            groups[row["group"]] = parser.add_argument_group(row["group"])
        group = groups[row["group"]]
        names = [name for name in (row["short"], row["long"]) if name]
        if row["kind"] == "help":
            group.add_argument(*names, action="help", help=text)
        elif row["kind"] == "flag":
            group.add_argument(*names, dest=row["key"], action="store_true", default=None,
                               help=text)
        else:
            metavar = row["metavar"]
            if row["choices"]:
                metavar += ":{" + ",".join(row["choices"]) + "}"
            if row["default"] is not None:
                text += " (default: %s)" % row["default"].replace("%", "%%")
            # Values stay text: the extension reads them, as skinmark does.
            group.add_argument(*names, dest=row["key"], metavar=metavar, default=None,
                               help=text)
    return parser


def _usage_error(text: str) -> int:
    _skinmark._print_error("", text)
    sys.stderr.write(_skinmark._usage_hint(_SURFACE) + "\n")
    return _skinmark._EXIT_USAGE


def _parse(argv):
    """(inputs, settings) for a run, settings being the options given as
    _skinmark._settings checks them; or the exit status once the help or a
    usage error has been printed."""
    try:
        # Options may come between inputs, as with skinmark.
        namespace, unknown = _parser().parse_known_intermixed_args(argv)
    except _Stop as stop:
        return _skinmark._EXIT_SUCCESS if stop.usage_error is None else _usage_error(
            stop.usage_error)
    values = vars(namespace)
    inputs = values.pop("inputs")
    # In skinmark's order: bad values, then unknown options, then a missing
    # INPUT.
    try:
        settings = _skinmark._settings(values, _SURFACE)
    except (TypeError, ValueError) as error:
        return _usage_error(str(error))
    if unknown:
        return _usage_error(_skinmark._unknown_option(unknown[0], _SURFACE))
    try:
        _skinmark._check_inputs(inputs, _SURFACE)
    except ValueError as error:
        return _usage_error(str(error))
    return inputs, settings


class _Signals:
    """SIGINT and SIGTERM as the batch tool takes them: the first stops the
    run (KeyboardInterrupt where the driver waits), which then reports
    every input not done; later ones are only noted, so that the clean-up
    is not cut short."""

    def __init__(self):
        self.first = 0
        for number in (signal.SIGINT, signal.SIGTERM):
            signal.signal(number, self._arrived)

    def _arrived(self, number, frame):
        if self.first == 0:
            self.first = number
            raise KeyboardInterrupt


def _with_standard_output_checked(status: int) -> int:
    # A report lost on its way to standard output fails the run.
    lost = _skinmark._finish_standard_output()
    if lost is not None:
        _skinmark._print_error("standard output", lost)
        if status == _skinmark._EXIT_SUCCESS:
            return _skinmark._EXIT_SOME_FAILED
    return status


def _interrupted(signals: _Signals, items: int, not_done: int) -> int:
    _skinmark._print_interruption(signals.first, items, items - not_done, not_done)
    status = {signal.SIGINT: _skinmark._EXIT_INTERRUPTED,
              signal.SIGTERM: _skinmark._EXIT_TERMINATED}[signals.first]
    return _with_standard_output_checked(status)


def _lost_note(tally: dict) -> str:
    def counted(count, one):
        return "%d %s%s" % (count, one, "" if count == 1 else "s")

    return "skinmark: %s lost during the run; %s (%s) run again on the others" % (
        counted(tally["workers_lost"], "worker"), counted(tally["tasks_retried"], "task"),
        counted(tally["inputs_retried"], "input"))


def main(argv=None) -> int:
    parsed = _parse(sys.argv[1:] if argv is None else argv)
    if isinstance(parsed, int):
        return parsed
    inputs, settings = parsed
    signals = _Signals()
    json_lines = settings.get("json", False)
    quiet = settings.get("quiet", False)
    client = None
    scheduler = settings.get("scheduler")
    if scheduler is not None:
        from distributed import Client

        try:
            client = Client(scheduler, timeout="10s")
        except (OSError, ValueError) as error:  # ValueError: an address that is no address
            # Nothing ran, as with an output folder that cannot be used.
            _skinmark._print_error(scheduler, "the scheduler cannot be reached (%s)" % error)
            return _skinmark._EXIT_SETUP_FAILED
        except KeyboardInterrupt:  # while connecting: nothing was planned
            return _interrupted(signals, 0, 0)
    reporter = _skinmark._Reporter(json_lines, not quiet and sys.stderr.isatty())
    counts = {"items": 0, "failed": 0, "not_done": 0}

    def started(items):
        counts["items"] = items
        reporter.started(items)

    def finished(index, result):
        if result.get("error") == _skinmark._NOT_DONE:
            counts["not_done"] += 1
        elif "error" in result:
            counts["failed"] += 1
        reporter.finished(index, result)

    def worker_lost(address):
        _skinmark._print_warning("worker " + str(address),
                                 "lost; its tasks are run again on the others")

    notes = []
    tally = {}
    try:
        _run(inputs, settings, client, "dask", started, finished, notes, worker_lost, tally)
    except _skinmark.SkinmarkError as error:
        # The output folder: nothing ran, as with the batch tool.
        reporter.close()
        _skinmark._print_error(error.path or "", error.reason)
        return _skinmark._EXIT_SETUP_FAILED
    except KeyboardInterrupt:
        pass
    finally:
        if client is not None:
            # Bounded: a scheduler that stopped answering gets no goodbye.
            client.close(timeout=_CLOSE_TIMEOUT)
    reporter.close()
    for found in notes:
        found.print(settings.get("recursive", False), quiet)
    if tally.get("workers_lost") and not quiet:
        sys.stderr.write(_lost_note(tally) + "\n")
    if signals.first != 0:
        return _interrupted(signals, counts["items"], counts["not_done"])
    return _with_standard_output_checked(
        _skinmark._EXIT_SUCCESS if counts["failed"] == 0 else _skinmark._EXIT_SOME_FAILED)


if __name__ == "__main__":
    sys.exit(main())
