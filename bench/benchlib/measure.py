"""One timed run of a command: wall time, CPU seconds and peak RSS of the command (GNU time),
the CPU seconds the servers spent meanwhile (/proc) and the HTTP requests they logged."""

import os
import subprocess
import tempfile
import time
from dataclasses import asdict, dataclass, field

GNU_TIME = "/usr/bin/time"


@dataclass
class Sample:
    wall_s: float
    cpu_s: float
    peak_rss_mb: float
    exit_code: int
    nginx_cpu_s: float
    cloud_cpu_s: float
    requests: dict = field(default_factory=dict)
    verified: object = None  # True/False after a check of the stored files, None when not checked
    error: str = ""
    cycle: dict = None  # nolvar-sync only: what its log says about the cycle

    def as_dict(self):
        return asdict(self)


class Meter:
    def __init__(self, nginx, cloud, scratch):
        self.nginx = nginx
        self.cloud = cloud
        self.scratch = scratch

    def run(self, command, env=None, stdin_text=None, timeout=3600, wrapper=()):
        """`wrapper` goes before the timing (GNU time): what it costs is not the command's."""
        with tempfile.NamedTemporaryFile("r", dir=self.scratch, suffix=".time") as timing, \
                tempfile.NamedTemporaryFile("w+", dir=self.scratch, suffix=".err") as errors:
            full = list(wrapper) + [GNU_TIME, "-f", "%U %S %M", "-o", timing.name, "--"] + list(command)
            mark = self.nginx.log_mark()
            nginx_before, cloud_before = self.nginx.cpu_seconds(), self.cloud.cpu_seconds()
            started = time.monotonic()
            completed = subprocess.run(full, env=env, input=stdin_text, text=True, timeout=timeout,
                                       stdout=subprocess.DEVNULL, stderr=errors)
            wall = time.monotonic() - started
            nginx_cpu = self.nginx.cpu_seconds() - nginx_before
            cloud_cpu = self.cloud.cpu_seconds() - cloud_before
            # nginx writes a request's log line when the request ends; let the last ones land.
            time.sleep(0.05)
            requests = self.nginx.requests(mark)
            fields = timing.read().split()[-3:]
            user, system, rss_kb = (float(fields[0]), float(fields[1]), float(fields[2])) \
                if len(fields) == 3 else (0.0, 0.0, 0.0)
            errors.seek(0)
            error_text = errors.read()[-2000:] if completed.returncode != 0 else ""
        return Sample(wall_s=wall, cpu_s=user + system, peak_rss_mb=rss_kb / 1024.0,
                      exit_code=completed.returncode, nginx_cpu_s=max(0.0, nginx_cpu),
                      cloud_cpu_s=max(0.0, cloud_cpu), requests=requests, error=error_text.strip())


def sync_disks():
    """Writes dirty pages back, so that one run's writes do not slow the next run."""
    os.sync()


def warm(paths, block=4 << 20):
    """Reads files once so that nginx serves them from the page cache."""
    buffer = bytearray(block)
    view = memoryview(buffer)
    for path in paths:
        with open(path, "rb", buffering=0) as f:
            while f.readinto(view):
                pass
