#!/usr/bin/env python3
"""Times `nolvar-sync verify` over a local copy the size of S1 (5.1 GB in 3,061 files by default)
against `openssl dgst -sha256` over the same files (two at a time, as verify reads them) with a
warm page cache, and against reading the files (`cat` to /dev/null) with a cold one; prints
verify's peak RSS. Not part of the test command; dropping the page cache needs root (without it
the cold rows are skipped).

    python3 bench/verify_bench.py [--size-gb 5.1] [--files 3061] [--build build] [--keep DIR]

Targets: warm verify at most 0.6x openssl's time; cold verify at most 1.1x the time to read the
files; peak RSS under 64 MB.
"""

import argparse
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, env=None):
    """Wall seconds, child CPU seconds and child peak RSS (KiB) of one command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=isinstance(command, str))
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss, result


def drop_caches():
    try:
        subprocess.run(["sync"], check=True)
        with open("/proc/sys/vm/drop_caches", "w") as handle:
            handle.write("3\n")
        return True
    except OSError:
        return False


def make_copy(home, storage, size_bytes, files):
    """Files of random bytes in project/version/file folders, recorded in a history database of the
    form an earlier build wrote (no checksums): `verify --record` records them, as after an upgrade."""
    data = os.path.join(home, ".nolvar_sync", "data")
    os.makedirs(data, exist_ok=True)
    db = sqlite3.connect(os.path.join(data, "project_sync.db"))
    db.execute("CREATE TABLE projects (project_id TEXT PRIMARY KEY, name TEXT NOT NULL, ide TEXT NOT NULL,"
               " ide_version TEXT NOT NULL, updated_time TEXT NOT NULL)")
    db.execute("CREATE TABLE versions (version_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, version TEXT NOT NULL,"
               " commit_message TEXT NOT NULL DEFAULT '', file_name TEXT NOT NULL, file_size INTEGER NOT NULL,"
               " download_url TEXT NOT NULL, updated_time TEXT NOT NULL, location TEXT NOT NULL)")
    projects = max(1, files // 50)
    for p in range(projects):
        db.execute("INSERT INTO projects VALUES (?, ?, '', '', '2024-01-01T00:00:00Z')", (f"p{p}", f"Project {p}"))
    # Sizes spread from small to large, as a real history's are, summing to size_bytes.
    weights = [1 + (i * 7919) % 97 for i in range(files)]
    scale = size_bytes / sum(weights)
    block = os.urandom(16 * 1024 * 1024)
    paths = []
    for i in range(files):
        project = i % projects
        size = max(1, int(weights[i] * scale))
        folder = os.path.join(storage, f"Project {project}", str(i))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"file{i}.zip")
        with open(path, "wb") as handle:
            left, offset = size, (i * 4099) % len(block)
            while left > 0:
                piece = block[offset:offset + left]
                handle.write(piece)
                left -= len(piece)
                offset = 0
        db.execute("INSERT INTO versions VALUES (?, ?, ?, '', ?, ?, '', ?, ?)",
                   (f"v{i}", f"p{project}", str(i), f"file{i}.zip", size, f"2024-01-01T00:{i % 60:02}:00Z", path))
        paths.append(path)
    db.commit()
    db.close()
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size-gb", type=float, default=5.1)
    parser.add_argument("--files", type=int, default=3061)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", help="make the copy in this folder and keep it")
    args = parser.parse_args()
    program = os.path.join(args.build, "src", "nolvar-sync")
    scratch = args.keep or tempfile.mkdtemp(prefix="nolvar-verify-bench.")
    os.makedirs(scratch, exist_ok=True)
    home, config, storage = (os.path.join(scratch, name) for name in ("home", "config", "storage"))
    os.makedirs(os.path.join(config, "NOLVAR"), exist_ok=True)
    with open(os.path.join(config, "NOLVAR", "NOLVAR Sync.conf"), "w") as handle:
        handle.write(f"[General]\nstorage_type=0\nlocal_path={storage}\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    try:
        print(f"making {args.files} files, {args.size_gb} GB, in {storage} ...", flush=True)
        paths = make_copy(home, storage, int(args.size_gb * 1e9), args.files)
        total = sum(os.path.getsize(p) for p in paths)
        listing = os.path.join(scratch, "files.txt")
        with open(listing, "w") as handle:
            handle.write("\0".join(paths))
        wall, cpu, rss, result = timed([program, "verify", "--record"], env)
        print(f"verify --record: {wall:.2f} s, {cpu:.2f} s CPU, exit {result.returncode}: "
              f"{result.stdout.decode().strip().splitlines()[0]}")

        rows = []
        # Warm: every file read once before each timed run.
        subprocess.run(f"xargs -0 cat < {listing} > /dev/null", shell=True)
        o_wall, o_cpu, _, _ = timed(f"xargs -0 -P 2 -n 64 openssl dgst -sha256 < {listing} > /dev/null")
        subprocess.run(f"xargs -0 cat < {listing} > /dev/null", shell=True)
        o1_wall, o1_cpu, _, _ = timed(f"xargs -0 -n 64 openssl dgst -sha256 < {listing} > /dev/null")
        v_wall, v_cpu, v_rss, result = timed([program, "verify"], env)
        rows.append(("openssl dgst -sha256, 2 at a time (warm)", o_wall, o_cpu, ""))
        rows.append(("openssl dgst -sha256, one at a time (warm)", o1_wall, o1_cpu, ""))
        rows.append((f"nolvar-sync verify (warm), exit {result.returncode}", v_wall, v_cpu, f"{v_rss / 1024:.1f} MB peak RSS"))
        warm_ratio = v_wall / o_wall
        cold = None
        if drop_caches():
            c_wall, c_cpu, _, _ = timed(f"xargs -0 cat < {listing} > /dev/null")
            drop_caches()
            vc_wall, vc_cpu, vc_rss, result = timed([program, "verify"], env)
            rows.append(("cat to /dev/null (cold)", c_wall, c_cpu, ""))
            rows.append((f"nolvar-sync verify (cold), exit {result.returncode}", vc_wall, vc_cpu,
                         f"{vc_rss / 1024:.1f} MB peak RSS"))
            cold = vc_wall / c_wall
        print(f"\n{total / 1e9:.2f} GB in {len(paths)} files, load average {os.getloadavg()[0]:.1f}")
        for name, wall, cpu, note in rows:
            print(f"  {name:48} {wall:7.2f} s  {cpu:7.2f} s CPU  {note}")
        print(f"\nwarm: verify / openssl (2 at a time) = {warm_ratio:.2f} (target at most 0.6)")
        if cold is not None:
            print(f"cold: verify / cat = {cold:.2f} (target at most 1.1)")
        else:
            print("cold: skipped (dropping the page cache needs root)")
        print(f"peak RSS {max(v_rss, 0) / 1024:.1f} MB (target under 64 MB)")
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
