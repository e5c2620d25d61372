#!/usr/bin/env python3
"""Sync throughput, memory and incremental cost of nolvar-sync, side by side with curl, aria2
and rclone, all over loopback against nginx and the stand-in cloud. Started by bench/run, which
installs the tools, builds the programs and provides a private Secret Service."""

import argparse
import contextlib
import datetime
import json
import os
import platform
import re
import shutil
import shlex
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import fields, replace

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchlib import contenders as tools  # noqa: E402
from benchlib import fixtures, measure, report, scale, servers, tls  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SCENARIOS = {
    "S1": "cold sync of the large fixture (every version)",
    "S2": "nothing new, large fixture (after S1)",
    "S5": "last_n 3 with deletion, cold, large fixture (3 new versions per project)",
    "M1": "one large version (2 GiB in the full run)",
    "S0": "cold sync of the small fixture (the first round's result is the baseline of S2L-S4)",
    "S2L": "nothing new, small fixture",
    "S3": "one new version in each project of the small fixture",
    "S4": "active selection of every project of the small fixture, nothing new",
    "R1": "full reconciliation of the small fixture, nothing new (sync-once --full; nolvar-sync only)",
    "D1": "history database: save_version calls per second",
    "B1": "S1 with a download limit of 20 MiB/s: measured rate within 10 % of the limit, all eight threads busy",
}

# The same rows of the small fixture over HTTPS with HTTP/2 (nginx with an authority made for the run).
TLS_SCENARIOS = {
    "S0-TLS": "S0 over TLS with HTTP/2",
    "S3-TLS": "S3 over TLS with HTTP/2 (after S0-TLS)",
    "S4-TLS": "S4 over TLS with HTTP/2 (after S3-TLS)",
}
SCENARIOS.update(TLS_SCENARIOS)

# B1's limit, in the KiB/s that `configure --max-rate` takes.
LIMIT_KIB = 20 * 1024


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, help="timed runs per tool and scenario (median; default 5)")
    parser.add_argument("--quick", action="store_true", help="small sizes and 2 runs: a smoke run")
    parser.add_argument("--only", default="", help="comma-separated scenarios (default: all): "
                        + ",".join(SCENARIOS))
    parser.add_argument("--tools", default="", help="comma-separated tools (default: all): "
                        "curl-disk,curl+fsync,curl+fsync-tree,curl-null,aria2,rclone,nolvar-sync; "
                        "in the TLS rows curl-h2-8,curl-h2-32,nolvar-sync")
    parser.add_argument("--latency", default="0", help="comma-separated round-trip times in ms (default 0): "
                        "every chosen scenario runs at each, e.g. 0,40; above 0 each request waits that long "
                        "before it is answered (files in nginx, the API in the stand-in cloud)")
    parser.add_argument("--sizes", default="", help="comma-separated changes to the sizes, e.g. "
                        "small_projects=300,huge=1073741824 (bytes); names: "
                        + ",".join(f.name for f in fields(scale.Sizes) if f.name not in ("scale_note", "runs")))
    parser.add_argument("--terminal", action="store_true", help="run nolvar-sync sync-once on a pseudo-terminal "
                        "(util-linux script), so that it draws its progress line; the client's CPU seconds then "
                        "include script's, which only copies the output")
    parser.add_argument("--perf", action="store_true", help="after S0 at the first round-trip time, one more "
                        "(untimed) S0 of nolvar-sync under `perf record -g`; its top 10 goes into the result")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work-dir", help="fixtures and downloads; on a real disk, not in memory "
                        "(default: bench/results/work, or work-quick with --quick)")
    parser.add_argument("--results-dir", default=os.path.join(ROOT, "bench", "results"))
    parser.add_argument("--clean", action="store_true", help="delete the fixture files at the end")
    parser.add_argument("--replot", metavar="JSON", help="print the table and draw the plot again from the "
                        "JSON of an earlier run, without measuring")
    args = parser.parse_args()
    try:
        args.latency = sorted({int(ms) for ms in args.latency.split(",") if ms.strip()})
    except ValueError:
        parser.error("--latency wants whole milliseconds, e.g. 0,40")
    if not args.latency or min(args.latency) < 0:
        parser.error("--latency wants whole milliseconds, 0 or more")
    if not args.work_dir:
        # Separate folders: rclone lists a fixture's whole folder, so the sizes must not mix.
        args.work_dir = os.path.join(ROOT, "bench", "results", "work-quick" if args.quick else "work")
    return args


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


# Below this much free space the runs' folders are deleted instead of kept until the end.
TRASH_FREE_FLOOR = 8 * 1024 ** 3


def machine_info(build_dir, contenders):
    def first(command):
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=20)
            return (done.stdout + done.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "unknown"
    cpu = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    qt = first(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"])
    with open("/proc/meminfo") as info:
        memory_kb = int(info.readline().split()[1])
    return {
        "cores": os.cpu_count(),
        "cpu": cpu,
        "memory_gib": round(memory_kb / 1024 / 1024, 1),
        "kernel": platform.release(),
        "qt": qt.split("+")[0],
        "curl": first(["curl", "--version"]),
        "nginx": first(["nginx", "-v"]),
        "aria2": first(["aria2c", "--version"]),
        "rclone": first(["rclone", "version"]),
        "build_type": _build_type(build_dir),
        "tools": {c.name: c.label for c in contenders},
    }


def _build_type(build_dir):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def busy_processes(exclude_pids):
    """The processes other than ours that used the most CPU lately: other work on the machine."""
    done = subprocess.run(["ps", "-eo", "pid,pcpu,comm", "--sort=-pcpu", "--no-headers"],
                          capture_output=True, text=True)
    busy = []
    for line in done.stdout.splitlines():
        pid, pcpu, comm = line.split(None, 2)
        if int(pid) in exclude_pids or float(pcpu) < 5.0 or comm in ("ps",):
            continue
        busy.append(f"{comm} {pcpu}%")
    return busy[:6]


class Bench:
    def __init__(self, args):
        self.args = args
        self.sizes = self.changed_sizes(scale.QUICK if args.quick else scale.FULL, args.sizes)
        self.runs = args.runs or self.sizes.runs
        self.work = os.path.abspath(args.work_dir)
        self.scratch = os.path.join(self.work, "scratch")
        self.trash = os.path.join(self.work, "trash")
        self.trash_count = 0
        self.only = [s for s in args.only.split(",") if s] or list(SCENARIOS)
        self.stand_in = os.path.join(args.build_dir, "tools", "stand_in_cloud", "nolvar-stand-in-cloud")
        self.nolvar = os.path.join(args.build_dir, "src", "nolvar-sync")
        self.results = {"scenarios": {}, "notes": [], "load": [], "latencies_ms": args.latency}
        if args.sizes:
            self.results["notes"].append(f"sizes changed from the {'quick' if args.quick else 'full'} run: "
                                         f"{args.sizes}")
        if args.terminal:
            self.results["notes"].append("nolvar-sync ran on a pseudo-terminal (--terminal), drawing its progress line")
        self.nginx = self.cloud = None
        self.tls_nginx = self.authority = self.trust = None
        self.latency = 0

    @staticmethod
    def changed_sizes(sizes, text):
        known = {f.name for f in fields(scale.Sizes)} - {"scale_note", "runs"}
        changes = {}
        for item in filter(None, text.split(",")):
            name, _, value = item.partition("=")
            if name not in known or not value.isdigit():
                raise SystemExit(f"--sizes: {item!r} is not NAME=WHOLE_NUMBER with NAME one of {sorted(known)}")
            changes[name] = int(value)
        return replace(sizes, **changes)

    # ----- set-up -------------------------------------------------------------------------

    def make_contenders(self, base_url, quiet=False):
        every = [tools.CurlDisk(base_url, self.scratch), tools.CurlFsync(base_url, self.scratch),
                 tools.CurlFsyncTree(base_url, self.scratch), tools.CurlNull(base_url, self.scratch),
                 tools.Aria2(base_url, self.scratch), tools.Rclone(base_url, self.scratch),
                 tools.NolvarSync(self.nolvar)]
        wanted = [t for t in self.args.tools.split(",") if t]
        chosen = [c for c in every if not wanted or c.name in wanted or c.name == "curl-disk"]
        usable = []
        for contender in chosen:
            ok, why = contender.available()
            if ok:
                usable.append(contender)
            elif not quiet:
                log(f"{contender.name}: left out: {why}")
                self.results["notes"].append(f"{contender.name} left out: {why}")
        return usable

    def build_fixtures(self):
        s = self.sizes
        folder = os.path.join(self.work, "fixtures")
        self.big = fixtures.build("large", folder, s.big_projects, s.big_versions,
                                  fixtures.random_sizes(20240101, s.big_min, s.big_max), "large", "large")
        # The same files plus one version per project, served from one folder.
        self.small20 = fixtures.build("small", folder, s.small_projects, s.small_versions,
                                      fixtures.random_sizes(7, s.small_min, s.small_max), "small", "small")
        self.small21 = fixtures.build("small-plus-one", folder, s.small_projects, s.small_versions + 1,
                                      fixtures.random_sizes(7, s.small_min, s.small_max), "small", "small")
        self.huge = fixtures.build("single", folder, 1, 1, lambda p, v: s.huge, "single", "single")
        self.root = os.path.join(self.work, "root")
        for fixture in (self.big, self.small21, self.huge):
            log(f"fixture {fixture.name}: {len(fixture.entries)} files, {fixture.total_bytes / 1e9:.2f} GB")
            if fixtures.ensure_files(fixture, self.root, self.stand_in):
                log(f"  written to {fixtures.files_folder(self.root, fixture)}")
        sample = os.path.join(fixtures.files_folder(self.root, self.big), self.big.entries[0].version_id)
        ratio = fixtures.compressibility(sample)
        self.results["fixture"] = {
            "large": {"projects": s.big_projects, "versions": s.big_versions, "files": len(self.big.entries),
                      "bytes": self.big.total_bytes, "min_bytes": s.big_min, "max_bytes": s.big_max},
            "small": {"projects": s.small_projects, "versions": s.small_versions,
                      "files": len(self.small20.entries), "bytes": self.small20.total_bytes,
                      "min_bytes": s.small_min, "max_bytes": s.small_max},
            "single": {"bytes": s.huge},
            "gzip_ratio_of_content": round(ratio, 4),
        }
        if ratio < 0.98:
            self.results["notes"].append(f"fixture content compresses to {ratio:.2f} of its size with gzip: "
                                         "not incompressible (nginx serves it uncompressed anyway)")
        log(f"content compresses to {ratio:.4f} of its size with gzip -6 (1.0: incompressible)")
        self.digest_cache = os.path.join(self.work, "digests.json")

    def start_servers(self, latency_ms):
        """nginx and the stand-in cloud, each request of the next runs answered `latency_ms`
        late: the files' by nginx, the API's by the stand-in. Every contender then meets the
        same round-trip time."""
        self.stop_servers()
        self.latency = latency_ms
        cloud_port = servers.free_port()
        self.nginx = servers.Nginx(self.root, os.path.join(self.work, "nginx"), cloud_port, latency_ms)
        self.nginx.start()
        self.cloud = servers.StandInCloud(self.stand_in, cloud_port, fixtures.USER, fixtures.PASSWORD,
                                          os.path.join(self.work, "nginx", "stand-in.log"))
        self.meter = measure.Meter(self.nginx, self.cloud, self.scratch)
        self.contenders = self.make_contenders(self.nginx.url)
        log(f"nginx on {self.nginx.url} (files and GraphQL front), stand-in cloud on port {cloud_port}, "
            f"round-trip time {latency_ms} ms")

    def serve(self, fixture):
        base = f"{self.nginx.url}/{fixture.group}"
        if self.cloud.fixture != fixture.json_path or self.cloud.download_base != base:
            self.cloud.start(fixture.json_path, base, self.latency)

    def stop_servers(self):
        if self.tls_nginx:
            self.tls_nginx.stop()
            self.tls_nginx = None
        if self.cloud:
            self.cloud.stop()
        if self.nginx:
            self.nginx.stop()

    def warm(self, fixture):
        folder = fixtures.files_folder(self.root, fixture)
        measure.warm([os.path.join(folder, e.version_id) for e in fixture.entries])

    # ----- helpers ------------------------------------------------------------------------

    def dest(self, contender, tag):
        return os.path.join(self.work, "dest", f"{tag}-{contender.name}")

    def nolvar_state(self, tag):
        return tools.NolvarState(self.nolvar, os.path.join(self.work, "dest", f"{tag}-nolvar-sync"),
                                 self.nginx.url, fixtures.USER, fixtures.PASSWORD)

    def fresh(self, contender, tag, policy=("--version-policy", "all"), discard=None):
        """An empty destination (for nolvar-sync: a new installation with that policy). `discard`
        takes away what an earlier run left there; by default it is deleted."""
        discard = discard or (lambda folder: shutil.rmtree(folder, ignore_errors=True))
        path = self.dest(contender, tag)
        if isinstance(contender, tools.NolvarSync):
            state = self.nolvar_state(tag)
            state.reset(discard)
            state.policy(policy)
            return state.local, state
        discard(path)
        os.makedirs(path)
        return path, None

    def set_aside(self, folder):
        """Moves a folder of many small files out of the way instead of deleting it. On an ext4
        without a journal (as on this machine) the kernel will not hand out an inode freed in the
        last 30 seconds, and scans past every such one for each file or folder it creates: a run
        right after deleting the previous run's thousands of files would pay for that deletion,
        the more the more folders it creates, which no user's sync does. The folders set aside go
        once all measuring is over (empty_trash)."""
        if not os.path.lexists(folder):
            return
        if shutil.disk_usage(self.work).free < TRASH_FREE_FLOOR:
            note = "disk nearly full: small-fixture folders deleted between runs instead of set aside"
            if note not in self.results["notes"]:
                self.results["notes"].append(note)
                log(note)
            shutil.rmtree(folder, ignore_errors=True)
            return
        os.makedirs(self.trash, exist_ok=True)
        self.trash_count += 1
        os.rename(folder, os.path.join(self.trash, str(self.trash_count)))

    def empty_trash(self):
        shutil.rmtree(self.trash, ignore_errors=True)
        measure.sync_disks()

    def run_tool(self, contender, kind, entries, dest, state, nolvar_args=()):
        if isinstance(contender, tools.NolvarSync):
            command, env = [self.nolvar, "sync-once", *nolvar_args], state.env()
            if self.args.terminal:
                command = ["script", "-qefc", shlex.join(command), "/dev/null"]
        else:
            command, env = contender.command(kind, entries, dest), None
            if command is None:
                return None
        mark = state.log_mark() if state else 0
        sample = self.meter.run(command, env=env, wrapper=state.wrapper if state else ())
        if state:
            sample.cycle = state.cycle_figures(mark)
        if sample.exit_code != 0:
            log(f"  {contender.name} {kind}: exit {sample.exit_code}: {sample.error[-300:]}")
        return sample

    def verify(self, contender, dest, entries, fixture):
        if not contender.stores_files:
            return None
        expected = fixtures.expected_digests(fixture, self.root, self.digest_cache)
        paths = [contender.path_of(dest, e) for e in entries]
        missing = [p for p in paths if not os.path.isfile(p)]
        if missing:
            log(f"  {contender.name}: {len(missing)} files missing, e.g. {missing[0]}")
            return False
        got = fixtures.sha256_files(paths)
        bad = [e.version_id for e, p in zip(entries, paths) if got.get(p) != expected[e.version_id]]
        if bad:
            log(f"  {contender.name}: {len(bad)} files differ, e.g. {bad[0]}")
        return not bad

    def record(self, scenario, contender, sample, files, nbytes):
        if sample is None:
            return
        entry = self.results["scenarios"].setdefault(report.row_key(scenario, self.latency), {
            "description": SCENARIOS[scenario], "scenario": scenario, "latency_ms": self.latency,
            "files": files, "bytes": nbytes, "tools": {}})
        entry["tools"].setdefault(contender.name, []).append(sample)
        flag = "" if sample.verified is None else (" verified" if sample.verified else " NOT VERIFIED")
        log(f"  {scenario:4} {self.latency:3} ms {contender.name:12} {sample.wall_s:8.3f} s  cpu {sample.cpu_s:7.2f} s  "
            f"rss {sample.peak_rss_mb:7.1f} MB  req {sample.requests.get('total', 0):6}  "
            f"nginx {sample.nginx_cpu_s:6.2f} s  cloud {sample.cloud_cpu_s:6.2f} s{flag}")

    def note_load(self, what):
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        exclude = {os.getpid()}
        self.results["load"].append({"at": what, "loadavg": load, "busy": busy_processes(exclude)})

    def prime(self, fixture, entries):
        """One untimed download to disk before the first timed run: the first writes of a fresh
        machine also pay for the memory the page cache grows into, which would make the first
        tool look slower than the others."""
        curl = next(c for c in self.contenders if c.name == "curl-disk")
        dest = self.dest(curl, "prime")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        self.meter.run(curl.command("download", entries, dest))
        shutil.rmtree(dest, ignore_errors=True)
        measure.sync_disks()

    def ordered(self, round_index):
        """Every round starts with another tool, so that a slow phase of the machine does not
        always hit the same one."""
        shift = round_index % len(self.contenders)
        return self.contenders[shift:] + self.contenders[:shift]

    # ----- scenarios ----------------------------------------------------------------------

    def large_cold(self):
        """S1 and S2: a cold sync of every version, checked file by file, then a sync with
        nothing new; S5: "last_n" 3 with deletion, cold."""
        self.serve(self.big)
        self.warm(self.big)
        self.prime(self.big, self.big.entries)
        newest = self.big.newest(3)
        for r in range(self.runs):
            log(f"large fixture, round {r + 1} of {self.runs}")
            self.warm(self.big)
            for contender in self.ordered(r):
                if ("S1" in self.only or "S2" in self.only) and contender.runs_in("S1"):
                    dest, state = self.fresh(contender, "large")
                    measure.sync_disks()
                    sample = self.run_tool(contender, "download", self.big.entries, dest, state)
                    sample.verified = self.verify(contender, dest, self.big.entries, self.big)
                    self.record("S1", contender, sample, len(self.big.entries), self.big.total_bytes)
                    if "S2" in self.only and contender.runs_in("S2"):
                        self.record("S2", contender, self.run_tool(contender, "refresh", self.big.entries,
                                                                   dest, state), 0, 0)
                if "S5" in self.only and contender.runs_in("S5"):
                    dest, state = self.fresh(contender, "large",
                                             ("--version-policy", "last_n", "--last-n", "3", "--delete-older"))
                    measure.sync_disks()
                    sample = self.run_tool(contender, "download", newest, dest, state)
                    sample.verified = self.verify(contender, dest, newest, self.big)
                    self.record("S5", contender, sample, len(newest), sum(e.size for e in newest))
                shutil.rmtree(self.dest(contender, "large"), ignore_errors=True)
                measure.sync_disks()
        self.note_load("after large fixture")

    def limited(self):
        """B1: S1 for nolvar-sync alone under `configure --max-rate`. The rate is the fixture's
        bytes over the sync's wall time; the busy threads are the download seconds of every stored
        version (from the log) over that time: 8.0 when all eight download threads worked
        throughout."""
        nolvar = next((c for c in self.contenders if isinstance(c, tools.NolvarSync)), None)
        if nolvar is None:
            log("B1 left out: nolvar-sync is not available")
            return
        self.serve(self.big)
        self.warm(self.big)
        stored = re.compile(r"stored project \d+ of \d+ \| .* \| duration=([\d.]+)s")
        for r in range(self.runs):
            log(f"limited sync, round {r + 1} of {self.runs}")
            dest, state = self.fresh(nolvar, "limited")
            state.configure_limit(LIMIT_KIB)
            measure.sync_disks()
            mark = state.log_mark()
            sample = self.run_tool(nolvar, "download", self.big.entries, dest, state)
            sample.verified = self.verify(nolvar, dest, self.big.entries, self.big)
            self.record("B1", nolvar, sample, len(self.big.entries), self.big.total_bytes)
            with open(state.log_path(), "rb") as sync_log:
                sync_log.seek(mark)
                durations = [float(m.group(1)) for m in stored.finditer(sync_log.read().decode(errors="replace"))]
            rate = self.big.total_bytes / sample.wall_s / (1024 * 1024)
            limit = LIMIT_KIB / 1024
            busy = sum(durations) / sample.wall_s
            within = abs(rate - limit) <= 0.1 * limit
            note = (f"B1 round {r + 1}: {rate:.2f} MiB/s under a limit of {limit:.0f} MiB/s "
                    f"({(rate / limit - 1) * 100:+.1f} %, {'within' if within else 'outside'} 10 %), "
                    f"{busy:.2f} download threads busy on average over {sample.wall_s:.2f} s, "
                    f"{len(durations)} of {len(self.big.entries)} versions stored")
            log("  " + note)
            self.results["notes"].append(note)
            shutil.rmtree(self.dest(nolvar, "limited"), ignore_errors=True)
            measure.sync_disks()
        self.note_load("after limited sync")

    def single_file(self):
        self.serve(self.huge)
        self.warm(self.huge)
        self.prime(self.huge, self.huge.entries)
        for r in range(self.runs):
            log(f"single 2 GiB version, round {r + 1} of {self.runs}")
            for contender in self.ordered(r):
                if not contender.runs_in("M1"):
                    continue
                dest, state = self.fresh(contender, "single")
                measure.sync_disks()
                sample = self.run_tool(contender, "download", self.huge.entries, dest, state)
                sample.verified = self.verify(contender, dest, self.huge.entries, self.huge)
                self.record("M1", contender, sample, 1, self.huge.total_bytes)
                shutil.rmtree(self.dest(contender, "single"), ignore_errors=True)
                measure.sync_disks()
        self.note_load("after single file")

    def small_incremental(self):
        """Per round: S0, a cold sync of the small fixture by every tool (the first round's kept
        as a snapshot); then from that snapshot: S2L nothing new, S3 one new version per
        project, S4 an active selection of every project with nothing new."""
        self.serve(self.small20)
        self.warm(self.small21)
        snapshots = {}
        incremental = [c for c in self.contenders if c.stores_files and c.runs_in("S0")]
        known = set(self.small20.entries)
        new_entries = [e for e in self.small21.entries if e not in known]
        for r in range(self.runs):
            log(f"small fixture, round {r + 1} of {self.runs}")
            order = [c for c in self.ordered(r) if c in incremental]
            self.serve(self.small20)
            for contender in order:
                dest, state = self.fresh(contender, "small", discard=self.set_aside)
                measure.sync_disks()
                sample = self.run_tool(contender, "download", self.small20.entries, dest, state)
                sample.verified = self.verify(contender, dest, self.small20.entries, self.small20)
                self.record("S0", contender, sample, len(self.small20.entries), self.small20.total_bytes)
                if contender.name not in snapshots:
                    snapshot = self.dest(contender, "small") + ".snapshot"
                    self.set_aside(snapshot)
                    shutil.copytree(self.dest(contender, "small"), snapshot, symlinks=True)
                    snapshots[contender.name] = snapshot
            states = {}
            for contender in order:
                dest = self.dest(contender, "small")
                self.set_aside(dest)
                shutil.copytree(snapshots[contender.name], dest, symlinks=True)
                state = self.nolvar_state("small") if isinstance(contender, tools.NolvarSync) else None
                states[contender.name] = state
                target = state.local if state else dest
                if "S2L" in self.only:
                    self.record("S2L", contender,
                                self.run_tool(contender, "refresh", self.small20.entries, target, state), 0, 0)
                # Every project and all its versions listed, every recorded file checked; nothing to fetch.
                if "R1" in self.only and state:
                    self.record("R1", contender,
                                self.run_tool(contender, "refresh", self.small20.entries, target, state,
                                              ("--full",)), 0, 0)
            self.serve(self.small21)
            for contender in order:
                state = states[contender.name]
                target = state.local if state else self.dest(contender, "small")
                sample = self.run_tool(contender, "refresh", self.small21.entries, target, state)
                sample.verified = self.verify(contender, target, self.small21.entries, self.small21)
                self.record("S3", contender, sample, len(new_entries), sum(e.size for e in new_entries))
            if "S4" in self.only:
                for contender in order:
                    state = states[contender.name]
                    if state:
                        state.policy(("--version-policy", "all") + self.selection_args(self.small21.project_ids))
                    target = state.local if state else self.dest(contender, "small")
                    self.record("S4", contender,
                                self.run_tool(contender, "refresh", self.small21.entries, target, state), 0, 0)
        for contender in incremental:
            self.set_aside(self.dest(contender, "small"))
            self.set_aside(snapshots[contender.name])
        self.note_load("after small fixture")

    @staticmethod
    def selection_args(project_ids):
        return ("--projects", ",".join(project_ids))

    # ----- the small fixture over TLS with HTTP/2 ------------------------------------------

    def make_authority(self):
        """A certificate authority and nginx's certificate for 127.0.0.1, made new for each run
        in the work folder; and the way nolvar-sync is made to trust it."""
        self.authority = tls.Authority(os.path.join(self.work, "tls")).make()
        self.trust = tls.ClientTrust(self.nolvar, self.authority, dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        log(f"TLS: authority {self.authority.ca}; {self.trust.describe()}")
        self.results["notes"].append(self.trust.describe())

    def make_tls_contenders(self, base_url):
        every = [tools.CurlHttp2(base_url, self.scratch, 8, self.authority.ca),
                 tools.CurlHttp2(base_url, self.scratch, 32, self.authority.ca)]
        if self.trust.way:
            every.append(tools.NolvarSync(self.nolvar))
        wanted = [t for t in self.args.tools.split(",") if t]
        return [c for c in every if (not wanted or c.name in wanted) and c.available()[0]]

    @contextlib.contextmanager
    def over_tls(self):
        """For the length of the block the files and the API are served by an HTTPS nginx with
        HTTP/2 (the same root, the same stand-in behind it, the same round-trip time), and the
        contenders are those of the TLS rows."""
        if self.tls_nginx is None:
            self.tls_nginx = servers.Nginx(self.root, os.path.join(self.work, "nginx-tls"), self.cloud.port,
                                           self.latency, tls=self.authority)
            self.tls_nginx.start()
            log(f"nginx with TLS and HTTP/2 on {self.tls_nginx.url}, round-trip time {self.latency} ms")
        plain = (self.nginx, self.meter, self.contenders)
        self.nginx = self.tls_nginx
        self.meter = measure.Meter(self.tls_nginx, self.cloud, self.scratch)
        self.contenders = self.make_tls_contenders(self.tls_nginx.url)
        self.results["machine"]["tools"].update({c.name: c.label for c in self.contenders})
        try:
            yield
        finally:
            self.nginx, self.meter, self.contenders = plain

    def fresh_over_tls(self, contender, tag):
        dest, state = self.fresh(contender, tag, discard=self.set_aside)
        if state:
            trust = self.trust.configure_args()
            if trust:
                state.configure_trust(trust)
            state.wrapper = self.trust.wrapper()
        return dest, state

    def small_tls(self):
        """S0-TLS, S3-TLS, S4-TLS: per round a cold sync of the small fixture by every tool of
        the TLS rows, then one new version per project, then an active selection of every
        project with nothing new, all over HTTPS with HTTP/2."""
        with self.over_tls():
            if not self.contenders:
                log("TLS rows left out: no tool for them")
                return
            known = set(self.small20.entries)
            new_entries = [e for e in self.small21.entries if e not in known]
            self.warm(self.small21)
            targets = {}
            for r in range(self.runs):
                log(f"small fixture over TLS, round {r + 1} of {self.runs}")
                order = self.ordered(r)
                self.serve(self.small20)
                for contender in order:
                    dest, state = self.fresh_over_tls(contender, "small-tls")
                    measure.sync_disks()
                    target = state.local if state else dest
                    targets[contender.name] = (target, state)
                    sample = self.run_tool(contender, "download", self.small20.entries, dest, state)
                    sample.verified = self.verify(contender, target, self.small20.entries, self.small20)
                    if "S0-TLS" in self.only:
                        self.record("S0-TLS", contender, sample, len(self.small20.entries), self.small20.total_bytes)
                if not {"S3-TLS", "S4-TLS"} & set(self.only):
                    continue
                self.serve(self.small21)
                for contender in order:
                    target, state = targets[contender.name]
                    sample = self.run_tool(contender, "refresh", self.small21.entries, target, state)
                    sample.verified = self.verify(contender, target, self.small21.entries, self.small21)
                    if "S3-TLS" in self.only:
                        self.record("S3-TLS", contender, sample, len(new_entries), sum(e.size for e in new_entries))
                if "S4-TLS" in self.only:
                    for contender in order:
                        target, state = targets[contender.name]
                        if state:
                            state.policy(("--version-policy", "all") + self.selection_args(self.small21.project_ids))
                        self.record("S4-TLS", contender,
                                    self.run_tool(contender, "refresh", self.small21.entries, target, state), 0, 0)
            for contender in self.contenders:
                self.set_aside(self.dest(contender, "small-tls"))
            self.note_load("after small fixture over TLS")

    # ----- a profile of the client --------------------------------------------------------

    def profile_small_cold(self):
        """One more cold sync of the small fixture by nolvar-sync (S0, plain HTTP), untimed,
        under `perf record -g`; the top 10 symbols by own CPU share go into the result."""
        nolvar = next((c for c in self.contenders if isinstance(c, tools.NolvarSync)), None)
        if nolvar is None or not shutil.which("perf"):
            log("profile left out: needs nolvar-sync and perf (Debian: linux-perf)")
            return
        self.serve(self.small20)
        self.warm(self.small20)
        dest, state = self.fresh(nolvar, "small-perf", discard=self.set_aside)
        measure.sync_disks()
        data = os.path.join(self.work, "perf", "small-cold.data")
        os.makedirs(os.path.dirname(data), exist_ok=True)
        command = ["perf", "record", "-g", "-o", data, "--", self.nolvar, "sync-once"]
        done = subprocess.run(command, env=state.env(), capture_output=True, text=True)
        self.set_aside(self.dest(nolvar, "small-perf"))
        if done.returncode != 0:
            log(f"profile failed ({done.returncode}): {done.stderr.strip()[-300:]}")
            return
        def top10(sort, children=False, only_user=False):
            shown = subprocess.run(["perf", "report", "-i", data, "--stdio",
                                    "--children" if children else "--no-children", "--sort", sort,
                                    "-g", "none", "--percent-limit", "1" if children else "0.1"],
                                   capture_output=True, text=True)
            lines = [" ".join(line.split()).removesuffix(" - -") for line in shown.stdout.splitlines()
                     if line.strip() and not line.lstrip().startswith("#")]
            if only_user:
                # The build has no frame pointers: above the C library the call chains break off
                # into bare addresses, so the shares with callees are those of the library's
                # calls (fsync, mkdir, write, ...), kernel time included.
                lines = [line for line in lines if "[.]" in line and "0x" not in line]
            return lines[:10]
        self.results["perf"] = {
            "what": f"S0, plain HTTP, {self.latency} ms, {len(self.small20.entries)} files",
            "command": "perf record -g -- nolvar-sync sync-once; perf report --stdio -g none "
                       "--no-children --sort dso,symbol (and --sort dso; and --children --sort symbol, user-space symbols)",
            "data": data, "top": top10("dso,symbol"), "top_dso": top10("dso"),
            "top_children": top10("symbol", children=True, only_user=True)}
        log("profile of nolvar-sync during S0:\n  " + "\n  ".join(self.results["perf"]["top"]))

    def database(self):
        program = os.path.join(self.args.build_dir, "bench", "bench_database")
        folder = os.path.join(self.work, "database")
        os.makedirs(folder, exist_ok=True)
        values, cpu_values, lines = [], [], []
        pattern = re.compile(r"save_version \(new rows\)\s+(\d+) calls in\s+([\d.]+) ms =\s+(\d+) upserts/s "
                             r"\(\s*(\d+) per CPU second\)")
        for r in range(self.runs):
            done = subprocess.run([program, str(self.sizes.db_count), folder], capture_output=True, text=True)
            match = pattern.search(done.stdout)
            if done.returncode != 0 or not match:
                log(f"  bench_database failed: {done.stdout[-300:]} {done.stderr[-300:]}")
                continue
            values.append(int(match.group(3)))
            cpu_values.append(int(match.group(4)))
            lines = done.stdout.strip().splitlines()
            log(f"  D1   save_version {values[-1]:7d}/s ({cpu_values[-1]}/s per CPU second)")
        self.results["database"] = {
            "description": SCENARIOS["D1"], "count": self.sizes.db_count, "runs": values,
            "per_cpu_second": cpu_values,
            "median_per_s": statistics.median(values) if values else None,
            "median_per_cpu_s": statistics.median(cpu_values) if cpu_values else None,
            "last_output": lines,
        }

    # ----- the whole run ------------------------------------------------------------------

    def run(self):
        started = datetime.datetime.now()
        os.makedirs(self.scratch, exist_ok=True)
        # The contenders' file lists need the address first; disk check needs the contenders.
        probe = self.make_contenders("http://127.0.0.1:0", quiet=True)
        disk_tools = sum(1 for c in probe if c.stores_files and c.runs_in("S0"))
        if set(TLS_SCENARIOS) & set(self.only):
            disk_tools += 3  # the copies of the TLS rows' tools
        self.sizes, free, need = scale.fit_to_disk(self.sizes, self.work, disk_tools)
        log(f"disk: {free / 1e9:.1f} GB free for {self.work}, the benchmark needs about {need / 1e9:.1f} GB")
        if self.sizes.scale_note:
            log(self.sizes.scale_note)
            self.results["notes"].append(self.sizes.scale_note)
        self.build_fixtures()
        if set(TLS_SCENARIOS) & set(self.only):
            self.make_authority()
        self.note_load("start")
        try:
            for latency in self.args.latency:
                self.start_servers(latency)
                self.results["notes"] = list(dict.fromkeys(self.results["notes"]))
                self.results["machine"] = machine_info(self.args.build_dir, self.contenders)
                if {"S1", "S2", "S5"} & set(self.only):
                    self.large_cold()
                if "B1" in self.only:
                    self.limited()
                if "M1" in self.only:
                    self.single_file()
                if {"S0", "S2L", "S3", "S4", "R1"} & set(self.only):
                    self.small_incremental()
                if self.args.perf and latency == self.args.latency[0]:
                    self.profile_small_cold()
                if set(TLS_SCENARIOS) & set(self.only):
                    self.small_tls()
                self.note_load(f"after latency {latency} ms")
        finally:
            self.stop_servers()
        if "D1" in self.only:
            self.database()
        self.empty_trash()
        self.note_load("end")
        self.results["runs"] = self.runs
        self.results["quick"] = bool(self.args.quick)
        self.results["started"] = started.isoformat(timespec="seconds")
        self.results["seconds"] = round((datetime.datetime.now() - started).total_seconds(), 1)
        paths = report.write(self.results, self.args.results_dir, started)
        if self.args.clean:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            log(f"fixture files kept in {self.work} for the next run ({scale.bytes_present(self.work) / 1e9:.1f} GB;"
                " --clean removes them)")
        for path in paths:
            log(f"wrote {path}")


def main():
    # A plain kill still stops nginx and the stand-in (through the finally blocks).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args = parse_args()
    if args.replot:
        with open(args.replot) as f:
            results = json.load(f)
        started = datetime.datetime.fromisoformat(results["started"])
        stem = os.path.splitext(os.path.basename(args.replot))[0]
        for path in report.write(results, os.path.dirname(os.path.abspath(args.replot)), started, stem):
            log(f"wrote {path}")
        return
    Bench(args).run()


if __name__ == "__main__":
    main()
