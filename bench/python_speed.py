#!/usr/bin/python3
"""Speed of the Python package, against what Python users would write.

    /usr/bin/python3 bench/python_speed.py [--build DIR] [--photos N] [--small N]
                                           [--no-dask | --dask-only]

Builds nothing: run scripts/build first. Uses the package in BUILD_DIR/python
(default: build/python) and the batch tool in BUILD_DIR/bin. Each figure is
the best of several runs; the machine should be otherwise idle.

1. skinmark.mark on a 4000 x 3000 array at one thread, against the cv2 idiom
   (cvtColor to HSV, inRange, assignment through the mask) at one thread.
   Target: at least 15x faster.
2. Four Python threads each marking its own 4000 x 3000 array into a fresh
   output, against the same four calls one after another. Target: at most
   0.6 of the sequential time (the GIL is released in the kernel).
3. skinmark.dask against the batch tool on the same folder, on N
   six-megapixel camera photos (default 1000 JPEGs of 2700 x 2025 to
   3300 x 2475, cut and scaled from image/nyuryoku1.bmp) and on M small
   pictures (default 10,000 of 0.1 MP):
   a. python3 -m skinmark.dask with a local cluster of one worker per core,
      start-up included. Target: at most 1.3x the batch tool's time.
   b. mark_files on a running local cluster of single-threaded workers, one
      per core but one, which is left to the scheduler and the driver as
      hosts of their own would be (start-up excluded): its throughput per
      worker core against the batch tool's per core. Target: within 1.1x.
   The runs of the two programs alternate, so that both see the same load.
   While the local cluster of 3a starts (importing Dask, some 0.3 s; the
   scheduler and workers, 0.5 s), the driver marks the first pictures
   itself. Measured on 15 cores of a shared machine, load average 2 to 13:
   1000 photos, skinmark 4.94-5.37 s, python3 -m skinmark.dask 6.31-7.00 s,
   1.28-1.30x; 10,000 small pictures, skinmark 1.85-1.98 s, 2.43-2.53 s,
   1.28-1.31x; per core 0.92-0.93x and 1.00x. Under a load of 13 to 30,
   1.42x and 1.22x (before the driver took part: 1.54x and 1.38x).
4. mark, mask and count of a 6000 x 4000 (24 MP) array in RGB order
   (order="rgb") and with four channels (BGRA), against the same array in
   BGR, at one thread and at all threads: the library's row layouts take
   these arrays as they are, with no converted copy. Target: at most 1.3x
   of BGR.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def best_of(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def best_of_each(functions, runs):
    """The best time of each function, their runs taken in turn."""
    best = [float("inf")] * len(functions)
    for _ in range(runs):
        for i, function in enumerate(functions):
            best[i] = min(best[i], best_of(function, 1))
    return best


def photo_array(cv2, np):
    sample = cv2.imread(str(ROOT / "image/nyuryoku1.bmp"), cv2.IMREAD_COLOR)
    return cv2.resize(sample, (4000, 3000), interpolation=cv2.INTER_LINEAR)


def idiom(cv2, np, image):
    hsv = cv2.cvtColor(image, cv2.COLOR_BGR2HSV)
    # OpenCV's 8-bit hue is degrees / 2.
    skin = cv2.inRange(hsv, (0, 51, 0), (16, 255, 255))
    out = image.copy()
    out[skin == 0] = (255, 0, 0)
    return out


def against_the_idiom(skinmark, cv2, np):
    image = photo_array(cv2, np)
    cv2.setNumThreads(1)
    mine = best_of(lambda: skinmark.mark(image, threads=1), 10)
    theirs = best_of(lambda: idiom(cv2, np, image), 5)
    print(f"1. mark 4000x3000, one thread: {mine * 1e3:.1f} ms; cv2 idiom: "
          f"{theirs * 1e3:.1f} ms; {theirs / mine:.1f}x (target >= 15x)")


def python_threads(skinmark, cv2, np):
    images = [photo_array(cv2, np) for _ in range(4)]
    for image in images:
        skinmark.mark(image, threads=1)  # warm

    def sequential():
        for image in images:
            skinmark.mark(image, threads=1)

    def parallel():
        threads = [threading.Thread(target=skinmark.mark, args=(image,), kwargs={"threads": 1})
                   for image in images]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    one_by_one = best_of(sequential, 5)
    together = best_of(parallel, 5)
    print(f"2. four calls one after another: {one_by_one * 1e3:.1f} ms; in four Python "
          f"threads: {together * 1e3:.1f} ms; {together / one_by_one:.2f} (target <= 0.6)")


def layouts_against_bgr(skinmark, cv2, np):
    bgr = cv2.resize(photo_array(cv2, np), (6000, 4000), interpolation=cv2.INTER_LINEAR)
    bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
    # The kernels share cv2's thread pool, which the first figure set to one
    # thread; a negative count gives it back its default size.
    cv2.setNumThreads(-1)
    arrays = {"bgr": (bgr, "bgr"), "rgb": (bgr, "rgb"), "bgra": (bgra, "bgr")}
    passes = {
        # mark into a ready output, so that each figure is the pass alone.
        "mark": lambda image, order, out, threads: skinmark.mark(image, out=out, order=order,
                                                                  threads=threads),
        "mask": lambda image, order, out, threads: skinmark.mask(image, order=order,
                                                                  threads=threads),
        "count": lambda image, order, out, threads: skinmark.count(image, order=order,
                                                                    threads=threads),
    }
    for threads, label in ((1, "one thread"), (0, "all threads")):
        for name, run in passes.items():
            figures = {}
            for layout, (image, order) in arrays.items():
                out = np.empty_like(image)
                run(image, order, out, threads)  # warm
                figures[layout] = best_of(lambda: run(image, order, out, threads), 10)
            base = figures["bgr"]
            print(f"4. {name} 6000x4000, {label}: bgr {base * 1e3:.1f} ms; "
                  f"rgb {figures['rgb'] * 1e3:.1f} ms ({figures['rgb'] / base:.2f}x); "
                  f"bgra {figures['bgra'] * 1e3:.1f} ms ({figures['bgra'] / base:.2f}x) "
                  f"(target <= 1.3x)")


def make_photos(cv2, np, folder, count, widths):
    """`count` JPEGs of widths in `widths` (4:3), made in threads (OpenCV
    releases the GIL)."""
    from concurrent.futures import ThreadPoolExecutor

    sample = cv2.imread(str(ROOT / "image/nyuryoku1.bmp"), cv2.IMREAD_COLOR)
    random = np.random.default_rng(12)
    shapes = [(int(random.integers(0, 128)), int(random.integers(0, 128)),
               int(random.integers(*widths))) for _ in range(count)]

    def make(i):
        top, left, width = shapes[i]
        picture = cv2.resize(sample[top:, left:], (width, width * 3 // 4),
                             interpolation=cv2.INTER_AREA)
        cv2.imwrite(str(folder / f"photo{i:05}.jpg"), picture, [cv2.IMWRITE_JPEG_QUALITY, 90])

    with ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(make, range(count)))


def against_the_batch_tool(build, cv2, np, label, count, widths):
    import skinmark.dask
    from distributed import Client, LocalCluster

    cores = os.cpu_count()
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        photos = scratch / "photos"
        photos.mkdir()
        make_photos(cv2, np, photos, count, widths)
        env = dict(os.environ, PYTHONPATH=str(build / "python"))

        def tool():
            shutil.rmtree(scratch / "cli", ignore_errors=True)
            subprocess.run([str(build / "bin/skinmark"), "-q", "-o", scratch / "cli", photos],
                           check=True)

        def dask():
            shutil.rmtree(scratch / "dask", ignore_errors=True)
            subprocess.run([sys.executable, "-m", "skinmark.dask", "-o", scratch / "dask",
                            photos], check=True, env=env, stderr=subprocess.DEVNULL)

        theirs, mine = best_of_each([tool, dask], 3)
        print(f"3a. {count} {label}, {cores} cores: skinmark {theirs:.2f} s; "
              f"python3 -m skinmark.dask {mine:.2f} s; {mine / theirs:.2f}x (target <= 1.3x)")

        workers = max(1, cores - 1)
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        with Client(cluster) as client:
            def running():
                shutil.rmtree(scratch / "running", ignore_errors=True)
                skinmark.dask.mark_files([photos], scratch / "running", client)

            running()  # warm: the workers import the package
            theirs, on_cluster = best_of_each([tool, running], 3)
        cluster.close()
        # Files per second per core doing the work.
        tool_rate = count / theirs / cores
        cluster_rate = count / on_cluster / workers
        print(f"3b. {count} {label}, running cluster of {workers} workers: "
              f"{cluster_rate:.1f} files/s per core; skinmark {tool_rate:.1f}; "
              f"{tool_rate / cluster_rate:.2f}x (target <= 1.1x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"), help="the build folder")
    parser.add_argument("--photos", type=int, default=1000, help="photos for the Dask runs")
    parser.add_argument("--small", type=int, default=10000,
                        help="small pictures for the Dask runs")
    parser.add_argument("--no-dask", action="store_true", help="skip the Dask run")
    parser.add_argument("--dask-only", action="store_true", help="only the Dask run")
    options = parser.parse_args()
    build = pathlib.Path(options.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import cv2
    import numpy as np
    import skinmark

    if not options.dask_only:
        against_the_idiom(skinmark, cv2, np)
        python_threads(skinmark, cv2, np)
        layouts_against_bgr(skinmark, cv2, np)
    if not options.no_dask:
        # About six megapixels (2700 x 2025 to 3300 x 2475), as a camera
        # takes them; small ones of about 0.1 MP, as thumbnails.
        against_the_batch_tool(build, cv2, np, "photos", options.photos, (2700, 3300))
        against_the_batch_tool(build, cv2, np, "small pictures", options.small, (300, 420))


if __name__ == "__main__":
    main()
