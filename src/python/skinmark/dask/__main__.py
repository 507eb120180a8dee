"""python3 -m skinmark.dask: the batch tool's run, spread over a Dask cluster."""

import argparse
import sys

from skinmark import _skinmark
from skinmark.dask import _run


def _parse(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m skinmark.dask",
        description="Marks every non-skin pixel of pictures and videos blue, one Dask task "
        "per file, with the outputs named as skinmark names them.",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="files and folders")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="output folder (made if missing)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the scheduler of a running cluster, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("-r", "--recursive", action="store_true", help="descend into folders")
    parser.add_argument("--mask", action="store_true",
                        help="write masks (white skin, black rest) instead of marked copies")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    parser.add_argument("--json", action="store_true",
                        help="print one JSON line per input on stdout, in input order")
    options = parser.parse_args(argv)
    if options.workers is not None and options.workers < 1:
        parser.error("--workers: at least 1")
    return options


def main(argv=None) -> int:
    options = _parse(sys.argv[1:] if argv is None else argv)
    client = None
    if options.scheduler is not None:
        from distributed import Client

        try:
            client = Client(options.scheduler, timeout="10s")
        except OSError as error:
            _skinmark._print_error(options.scheduler,
                                   "the scheduler cannot be reached (%s)" % error)
            return _skinmark._EXIT_SOME_FAILED
    reporter = _skinmark._Reporter(options.json, sys.stderr.isatty())
    failed = 0

    def finished(index, result):
        nonlocal failed
        if "error" in result:
            failed += 1
        reporter.finished(index, result)

    notes = []
    settings = {"mask": options.mask, "force": options.force, "recursive": options.recursive}
    try:
        _run(options.inputs, options.output, client, settings, options.workers, options.json,
             "dask", reporter.started, finished, notes)
    except _skinmark.SkinmarkError as error:
        # The output folder: nothing ran, as with the batch tool.
        reporter.close()
        _skinmark._print_error(error.path or "", error.reason)
        return _skinmark._EXIT_USAGE
    except KeyboardInterrupt:
        reporter.close()
        return 128 + 2
    finally:
        if client is not None:
            client.close()
    reporter.close()
    for found in notes:
        found.print(options.recursive, False)
    return _skinmark._EXIT_SUCCESS if failed == 0 else _skinmark._EXIT_SOME_FAILED


if __name__ == "__main__":
    sys.exit(main())
