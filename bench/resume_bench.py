#!/usr/bin/env python3
"""M2: one large version killed half-way, then sync-once again, against a full download.

    python3 bench/resume_bench.py [--size BYTES] [--kill-at 0.5] [--build-dir build]

The stand-in cloud serves one generated version of --size bytes (2 GiB by default) on
127.0.0.1. In a throwaway home with a private Secret Service: a cold `sync-once` is timed whole
(the full download); then, with a fresh history and storage folder, `sync-once` is killed with
SIGKILL once the part file holds --kill-at of the file, and a second `sync-once` is timed. The
second run's bytes are what its ranged request asked for: the file less the offset it resumed
at, from the log. Targets: the second run transfers at
most 55 % of the file and takes at most 0.6x the full download. Not run by bench/run.
"""

import argparse
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=2 * 1024 ** 3)
    parser.add_argument("--kill-at", type=float, default=0.5)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    return parser.parse_args()


def outside():
    scratch = tempfile.mkdtemp(prefix="nolvar-resume-bench.", dir=os.path.join(ROOT, "build"))
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    # The private Secret Service keeps its keyring in the throwaway home, never in the user's.
    home = os.path.join(scratch, "keyring-home")
    os.makedirs(home)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"), QT_QPA_PLATFORM="offscreen")
    try:
        return subprocess.call(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                "--inside", scratch] + sys.argv[1:], env=env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def start_cloud(args, scratch, user, password):
    out = open(os.path.join(scratch, "cloud.out"), "w+")
    process = subprocess.Popen(
        [os.path.join(args.build_dir, "tools/stand_in_cloud/nolvar-stand-in-cloud"), "--port", "0",
         "--generate", f"1,1,{args.size}", "--user", user, "--password", password],
        stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(100):
        out.flush()
        with open(out.name) as lines:
            for line in lines:
                if line.startswith("STAND_IN_CLOUD_URL="):
                    return process, line.split("=", 1)[1].strip()
        time.sleep(0.1)
    sys.exit("resume_bench: the stand-in cloud did not start")


def home_env(scratch, name):
    home = os.path.join(scratch, name)
    os.makedirs(home)
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    return env, os.path.join(home, "NOLVAR")


def configure(binary, env, url, user, password, storage):
    subprocess.run([binary, "configure", "--username", user, "--password-stdin", "--api-url", url,
                    "--local-path", storage, "--sync-interval", "30"],
                   input=(password + "\n").encode(), stdout=subprocess.DEVNULL, check=True, env=env)


def timed_sync(binary, env, watch=None):
    """Runs sync-once; `watch(process)` may kill it. Returns (seconds, exit status).

    Dirty pages of earlier runs are written back first: between a kill and the next sync the
    system does that on its own, and neither run should pay for the other's writes."""
    os.sync()
    started = time.monotonic()
    process = subprocess.Popen([binary, "sync-once"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    while process.poll() is None:
        if watch and watch(process):
            break
        time.sleep(0.02)
    status = process.wait()
    return time.monotonic() - started, status


def part_file_bytes(storage):
    largest = 0
    for folder, _, names in os.walk(storage):
        for name in names:
            if name.startswith(" .") and name.endswith(".part"):
                largest = max(largest, os.path.getsize(os.path.join(folder, name)))
    return largest


def inside(args):
    scratch = args.inside
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                   input=secrets.token_hex(8).encode(), stdout=subprocess.DEVNULL, check=True)
    binary = os.path.join(args.build_dir, "src/nolvar-sync")
    user, password = "bench-user", secrets.token_hex(10)
    cloud, url = start_cloud(args, scratch, user, password)
    try:
        full_env, full_storage = home_env(scratch, "full")
        configure(binary, full_env, url, user, password, full_storage)
        full_seconds, status = timed_sync(binary, full_env)
        if status != 0:
            sys.exit(f"resume_bench: the full download exited {status}")
        shutil.rmtree(full_storage, ignore_errors=True)

        env, storage = home_env(scratch, "resumed")
        configure(binary, env, url, user, password, storage)
        threshold = int(args.size * args.kill_at)

        def kill_at_threshold(process):
            if part_file_bytes(storage) >= threshold:
                process.send_signal(signal.SIGKILL)
                return True
            return False

        _, status = timed_sync(binary, env, kill_at_threshold)
        kept = part_file_bytes(storage)
        if status != -signal.SIGKILL:
            sys.exit(f"resume_bench: the first run ended ({status}) before it was killed")
        seconds, status = timed_sync(binary, env)
        if status != 0:
            sys.exit(f"resume_bench: the resumed run exited {status}")
        with open(os.path.join(env["HOME"], ".nolvar_sync/logs/nolvar_sync.log")) as log:
            offsets = [int(m.group(1)) for m in re.finditer(r"resuming download for version \S+ at byte (\d+)",
                                                            log.read())]
    finally:
        cloud.terminate()
        cloud.wait()

    asked = args.size - offsets[-1] if offsets else args.size
    mib = 1024 * 1024
    print(f"M2 size {args.size / mib:.0f} MiB, killed with {kept / mib:.0f} MiB in the part file")
    print(f"  full download:  {full_seconds:.2f} s")
    print(f"  resumed run:    {seconds:.2f} s ({seconds / full_seconds:.2f}x the full download), "
          f"asked for {asked / mib:.0f} MiB ({asked / args.size:.0%} of the file)")
    transferred_ok = asked <= 0.55 * args.size
    time_ok = seconds <= 0.6 * full_seconds
    print(f"  targets: bytes <= 55 %: {'met' if transferred_ok else 'NOT met'}; "
          f"time <= 0.6x: {'met' if time_ok else 'NOT met'}")
    return 0 if transferred_ok and time_ok else 1


def main():
    args = parse_args()
    return inside(args) if args.inside else outside()


if __name__ == "__main__":
    sys.exit(main())
