"""skinmark.dask on a cluster of hosts: the scheduler, each worker and the
driver are separate hosts, each a network namespace of its own joined to
the others by a bridge in a "switch" namespace, with addresses in a private
range that exists only inside the test's namespaces. The hosts share this
machine's file system, as an NFS mount would share the folders on real
hosts. The processes are Dask's own ``dask scheduler`` and ``dask worker``;
a scheduler preload (a standard option) records which worker joined, left,
ran and finished which task, as Dask's scheduler sees it."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid

import cv2
import pytest

from conftest import run_cli

DASK = shutil.which("dask")
IP = shutil.which("ip")



def _cannot_run():
    if os.geteuid() != 0:
        return "the hosts are network namespaces, which only root can make"
    if IP is None:
        return "iproute2's ip is not installed"
    if DASK is None:
        return "Dask's dask command is not installed"
    return None


pytestmark = pytest.mark.skipif(_cannot_run() is not None, reason=str(_cannot_run()))

SUBNET = "10.213.0"
SCHEDULER_PORT = 8786
# Every wait polls a condition; this bounds each one.
DEADLINE = 90

RECORD = """
import os

from distributed.diagnostics.plugin import SchedulerPlugin

_FILE = os.environ["SKINMARK_TEST_RECORD"]


def _write(*fields):
    with open(_FILE, "a") as record:
        record.write(" ".join(map(str, fields)) + "\\n")


class Record(SchedulerPlugin):
    def __init__(self, scheduler):
        self.scheduler = scheduler

    def add_worker(self, scheduler, worker):
        _write("joined", worker)

    def remove_worker(self, scheduler, worker):
        _write("left", worker)

    def transition(self, key, start, finish, *args, **kwargs):
        task = self.scheduler.tasks.get(key)
        if finish == "processing" and task is not None and task.processing_on is not None:
            _write("running", key, task.processing_on.address)
        elif finish == "memory" and task is not None:
            _write("done", key, kwargs.get("worker") or sorted(w.address for w in task.who_has)[0])


def dask_setup(scheduler):
    scheduler.add_plugin(Record(scheduler))
"""


def wait_for(condition, what, seconds=DEADLINE):
    deadline = time.monotonic() + seconds
    while True:
        found = condition()
        if found:
            return found
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.01)


class Hosts:
    """Network namespaces named with a prefix of this test's own, each
    joined to the switch's bridge by a veth pair; every one is removed,
    with its processes, by close()."""

    def __init__(self, folder: pathlib.Path):
        self.prefix = "skinmark-test-%d-%s-" % (os.getpid(), uuid.uuid4().hex[:8])
        self.folder = folder
        self.names = []
        self.processes = []
        self.switch = self._add("switch")
        self._ip("-n", self.switch, "link", "add", "br0", "type", "bridge")
        self._ip("-n", self.switch, "link", "set", "br0", "up")

    def _ip(self, *arguments):
        subprocess.run([IP, *arguments], check=True, capture_output=True, timeout=30)

    def _add(self, name: str) -> str:
        namespace = self.prefix + name
        self._ip("netns", "add", namespace)
        self.names.append(namespace)
        self._ip("-n", namespace, "link", "set", "lo", "up")
        return namespace

    def add(self, name: str, number: int) -> str:
        """A host on the bridge at SUBNET.number; its address."""
        namespace = self._add(name)
        port = "p" + name
        self._ip("-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                 "netns", namespace)
        self._ip("-n", self.switch, "link", "set", port, "master", "br0", "up")
        address = "%s.%d" % (SUBNET, number)
        self._ip("-n", namespace, "addr", "add", address + "/24", "dev", "eth0")
        self._ip("-n", namespace, "link", "set", "eth0", "up")
        return address

    def start(self, name: str, command, **popen) -> subprocess.Popen:
        """`command` on host `name`; its output in the test's folder."""
        log = open(self.folder / (name + ".log"), "ab")
        process = subprocess.Popen([IP, "netns", "exec", self.prefix + name, *command],
                                   stdout=popen.pop("stdout", log),
                                   stderr=popen.pop("stderr", log), **popen)
        log.close()
        self.processes.append(process)
        return process

    def pids(self, name: str):
        found = subprocess.run([IP, "netns", "pids", self.prefix + name], capture_output=True,
                               text=True, timeout=30)
        return [int(pid) for pid in found.stdout.split()]

    def kill(self, name: str) -> None:
        """Every process of host `name` killed at once, as a host lost."""
        for pid in self.pids(name):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def cut(self, name: str) -> None:
        """Host `name` off the network, its processes still running."""
        self._ip("-n", self.prefix + name, "link", "set", "eth0", "down")

    def close(self) -> None:
        for namespace in self.names:
            self.kill(namespace[len(self.prefix):])
        for process in self.processes:
            process.kill()
            process.wait(timeout=DEADLINE)
        for namespace in reversed(self.names):
            name = namespace[len(self.prefix):]
            wait_for(lambda: not self.pids(name), "the processes of " + namespace + " to end")
            subprocess.run([IP, "netns", "del", namespace], capture_output=True, timeout=30)


class Record:
    """The scheduler preload's lines: (event, fields...)."""

    def __init__(self, path: pathlib.Path):
        self.path = path
        path.write_text(RECORD)
        self.lines = path.with_suffix(".log")

    def events(self, kind: str):
        try:
            text = self.lines.read_text()
        except FileNotFoundError:
            return []
        # A line still being written is left for the next look.
        text = text[:text.rfind("\n") + 1]
        return [line.split()[1:] for line in text.splitlines() if line.startswith(kind + " ")]


def worker(hosts, scheduler, number):
    name = "w%d" % number
    address = hosts.add(name, 10 + number)
    hosts.start(name, [DASK, "worker", scheduler, "--host", address, "--nthreads", "1",
                       "--no-dashboard", "--name", name])
    return address


@pytest.fixture
def cluster(tmp_path):
    """A scheduler, three worker hosts and a driver host; yields (hosts,
    scheduler address, record, the environment of the hosts' processes)."""
    hosts = Hosts(tmp_path)
    try:
        record = Record(tmp_path / "record.py")
        env = dict(os.environ, SKINMARK_TEST_RECORD=str(record.lines),
                   DASK_LOGGING__DISTRIBUTED="error")
        address = hosts.add("scheduler", 1)
        hosts.add("driver", 2)
        scheduler = "tcp://%s:%d" % (address, SCHEDULER_PORT)
        hosts.start("scheduler", [DASK, "scheduler", "--host", address, "--port",
                                  str(SCHEDULER_PORT), "--no-dashboard", "--preload",
                                  str(record.path)], env=env)
        workers = [worker(hosts, scheduler, number) for number in (1, 2, 3)]
        wait_for(lambda: len(record.events("joined")) == 3, "three workers to join")
        yield hosts, scheduler, record, env, workers
    finally:
        hosts.close()


@pytest.fixture(scope="module")
def photos(tmp_path_factory, sample):
    """Inputs of about a tenth of a second of work each, and the batch
    tool's outputs for them (the oracle)."""
    folder = tmp_path_factory.mktemp("photos")
    inputs = folder / "in"
    inputs.mkdir()
    made = []
    for shift in range(6):
        picture = cv2.resize(sample[shift:, shift:], (3000, 2250), interpolation=cv2.INTER_AREA)
        made.append(inputs / ("%02d.png" % shift))
        cv2.imwrite(str(made[-1]), picture, [cv2.IMWRITE_PNG_COMPRESSION, 1])
    # More of the same, as files of their own.
    for copy in range(6, 72):
        shutil.copyfile(made[copy % 6], inputs / ("%02d.png" % copy))
    run = run_cli("--json", "-o", folder / "cli", inputs)
    assert run.returncode == 0, run.stderr
    return inputs, folder / "cli", [json.loads(line) for line in run.stdout.splitlines()]


def files_below(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def run_on(hosts, scheduler, env, inputs, output, count, *options):
    """python3 -m skinmark.dask on the driver host, on the first `count`
    inputs."""
    names = sorted(str(p) for p in inputs.iterdir())[:count]
    return hosts.start("driver", [sys.executable, "-m", "skinmark.dask", "--scheduler",
                                  scheduler, "--json", "-o", str(output), *options, *names],
                       env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def assert_as_the_batch_tool(lines, output, photos, count):
    inputs, cli, expected = photos
    expected = expected[:count]
    assert lines == [dict(line, output=line["output"].replace(str(cli), str(output), 1))
                     for line in expected]
    # Every output whole, none missing and no temporary file left.
    assert files_below(output) == [os.path.basename(line["output"]) for line in expected]
    for name in files_below(output):
        assert (output / name).read_bytes() == (cli / name).read_bytes(), name


def test_a_host_lost_mid_run_loses_nothing(cluster, photos, tmp_path):
    hosts, scheduler, record, env, workers = cluster
    output = tmp_path / "out"
    run = run_on(hosts, scheduler, env, photos[0], output, 36)
    victim = "tcp://%s:" % workers[0]
    # Once the host holds a task of the run.
    wait_for(lambda: any(address.startswith(victim) for _, address in record.events("running")),
             "the host to hold a task")
    hosts.kill("w1")
    stdout, stderr = run.communicate(timeout=DEADLINE)
    assert run.returncode == 0, stderr
    assert_as_the_batch_tool([json.loads(line) for line in stdout.splitlines()], output, photos,
                             36)
    lost = [address for (address,) in record.events("left")]
    assert len(lost) == 1 and lost[0].startswith(victim)
    warning, closing = stderr.splitlines()
    assert warning == ("skinmark: warning: worker %s: lost; its tasks are run again on the "
                       "others" % lost[0])
    retried = re.fullmatch(r"skinmark: 1 worker lost during the run; (\d+) tasks? \((\d+) "
                           r"inputs?\) run again on the others", closing)
    assert retried and int(retried.group(1)) >= 1, closing


def test_a_worker_host_that_joins_mid_run_takes_work(cluster, photos, tmp_path):
    hosts, scheduler, record, env, workers = cluster
    output = tmp_path / "out"
    run = run_on(hosts, scheduler, env, photos[0], output, 72)
    wait_for(lambda: record.events("running"), "the run to start")
    joiner = "tcp://%s:" % worker(hosts, scheduler, 4)
    stdout, stderr = run.communicate(timeout=DEADLINE)
    assert (run.returncode, stderr) == (0, "")
    assert_as_the_batch_tool([json.loads(line) for line in stdout.splitlines()], output, photos,
                             72)
    assert any(address.startswith(joiner) for _, address in record.events("done"))


def test_an_unreachable_scheduler_ends_the_run_in_bounded_time(cluster, photos, tmp_path):
    hosts, scheduler, record, env, workers = cluster
    output = tmp_path / "out"
    env = dict(env, DASK_SKINMARK__SCHEDULER_TIMEOUT="2s")
    run = run_on(hosts, scheduler, env, photos[0], output, 36)
    # Once results come in, the scheduler's host goes off the network.
    wait_for(lambda: record.events("done"), "a task to be done")
    hosts.cut("scheduler")
    stdout, stderr = run.communicate(timeout=DEADLINE)
    assert run.returncode == 1
    lines = [json.loads(line) for line in stdout.splitlines()]
    inputs, cli, expected = photos
    assert [line["input"] for line in lines] == [line["input"] for line in expected[:36]]
    reason = "not done: the scheduler did not answer for 2 s"
    not_done = [line["input"] for line in lines if line.get("error") == reason]
    assert not_done, stdout
    # Each input not done has its line, and nothing else is said.
    assert stderr.splitlines() == ["skinmark: error: %s: %s" % (path, reason)
                                   for path in not_done]
    for line in lines:
        if "error" not in line:
            name = os.path.basename(line["output"])
            assert (output / name).read_bytes() == (cli / name).read_bytes(), name
