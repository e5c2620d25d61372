#!/usr/bin/env python3
"""The fleet benchmark: 100 `nolvar-sync sync-once` clients of 100 users start within one second
against a stand-in cloud that serves 50 requests per second and answers every request above that
429 with Retry-After: 1. Reports, per second, the requests the service received, served and refused
(text, JSON and a gnuplot PNG in bench/results/), the refusals per client, the time until every
client is done, and whether every client stored every version.

Each client is a throwaway installation of its own (home, configuration, storage folder), as the
other benchmarks use; the passwords share one private Secret Service, which bench/fleet starts.
Run it through bash bench/fleet; not part of the test command."""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib.contenders import NolvarState  # noqa: E402
from benchlib.servers import free_port, _wait_for_port  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--capacity", type=int, default=50, help="requests served per second")
    parser.add_argument("--retry-after", type=int, default=1)
    parser.add_argument("--fixture", default=os.path.join(ROOT, "scripts", "demo-fixture.json"))
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "bench", "results"))
    parser.add_argument("--keep", action="store_true", help="keep the clients' folders")
    return parser.parse_args()


def fleet_fixture(path, clients, folder):
    with open(path) as source:
        fixture = json.load(source)
    fixture["users"] = [{"username": f"fleet-{i:03d}", "password": f"pw-{i:03d}"} for i in range(clients)]
    target = os.path.join(folder, "fleet-fixture.json")
    with open(target, "w") as out:
        json.dump(fixture, out)
    versions = {v["versionId"]: v["projectFile"]["fileSize"] for p in fixture["projects"] for v in p["versions"]}
    return target, versions


def stored_files(local):
    """Sizes of the version files under the storage folder (hidden files and markers left out)."""
    sizes = []
    for folder, dirs, files in os.walk(local):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if not name.startswith("."):
                sizes.append(os.path.getsize(os.path.join(folder, name)))
    return sorted(sizes)


def refusals_in_log(path):
    try:
        with open(path, errors="replace") as log:
            return sum(1 for line in log if "The cloud answered 429" in line or "The cloud answered 503" in line)
    except FileNotFoundError:
        return -1


def read_stats(path):
    rows = []
    with open(path) as stats:
        for line in stats:
            parts = line.split()
            if len(parts) == 4:
                rows.append([int(x) for x in parts])
    return rows


def plot(rows, folder, stem, capacity):
    dat = os.path.join(folder, stem + ".dat")
    with open(dat, "w") as out:
        out.write("# second received served refused\n")
        for row in rows:
            out.write(" ".join(str(x) for x in row) + "\n")
    if not shutil.which("gnuplot"):
        return None
    png = os.path.join(folder, stem + ".png")
    script = os.path.join(folder, stem + ".gp")
    with open(script, "w") as out:
        out.write(f"""set terminal pngcairo size 1000,500
set output '{png}'
set title 'Fleet of sync-once clients against a service of {capacity} requests/s (429 Retry-After above it)'
set xlabel 'second since the first request'
set ylabel 'requests in that second'
set key top right
set grid
plot '{dat}' using 1:2 with linespoints title 'received', \\
     '' using 1:3 with linespoints title 'served', \\
     '' using 1:4 with linespoints title 'refused', \\
     {capacity} with lines dt 2 title 'capacity', \\
     {capacity * 1.5} with lines dt 3 title '1.5 x capacity'
""")
    done = subprocess.run(["gnuplot", script], capture_output=True, text=True)
    return png if done.returncode == 0 else None


def main():
    args = parse_args()
    program = os.path.join(args.build, "src", "nolvar-sync")
    cloud_program = os.path.join(args.build, "tools", "stand_in_cloud", "nolvar-stand-in-cloud")
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="nolvar-fleet-")
    fixture, versions = fleet_fixture(args.fixture, args.clients, work)
    expected_sizes = sorted(versions.values())
    stats_path = os.path.join(work, "capacity.txt")
    port = free_port()
    cloud = subprocess.Popen([cloud_program, "--port", str(port), "--fixture", fixture, "--capacity",
                              str(args.capacity), "--capacity-retry-after", str(args.retry_after),
                              "--capacity-stats", stats_path,
                              # Every client keeps connections open; each holds a server thread.
                              "--threads", str(12 * args.clients + 48)],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "cloud.err"), "w"))
    try:
        _wait_for_port(port, cloud, "stand-in cloud")
        api_url = f"http://127.0.0.1:{port}"
        clients = []
        print(f"configuring {args.clients} clients in {work} ...", flush=True)
        for i in range(args.clients):
            state = NolvarState(program, os.path.join(work, f"client-{i:03d}"), api_url, f"fleet-{i:03d}",
                                f"pw-{i:03d}")
            state.reset()
            clients.append(state)

        offsets = sorted(random.uniform(0.0, 1.0) for _ in clients)
        print(f"starting {args.clients} sync-once within one second ...", flush=True)
        began = time.monotonic()
        running = []
        for state, offset in zip(clients, offsets):
            delay = began + offset - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            err = open(os.path.join(state.folder, "stderr.txt"), "w")
            process = subprocess.Popen([program, "sync-once"], env=state.env(), stdout=subprocess.DEVNULL, stderr=err)
            running.append((state, time.monotonic(), process))
        ended = {}
        deadline = time.monotonic() + 900
        while len(ended) < len(running) and time.monotonic() < deadline:
            for index, (_, _, process) in enumerate(running):
                if index not in ended and process.poll() is not None:
                    ended[index] = time.monotonic()
            time.sleep(0.02)
        results = []
        for index, (state, started, process) in enumerate(running):
            if index not in ended:
                process.kill()
                process.wait()
                ended[index] = time.monotonic()
            with open(os.path.join(state.folder, "stderr.txt"), errors="replace") as err:
                stderr = err.read().strip()[-300:]
            results.append({"user": state.user, "exit": process.returncode,
                            "seconds": ended[index] - started,
                            "refusals": refusals_in_log(state.log_path()),
                            "complete": stored_files(state.local) == expected_sizes,
                            "stderr": stderr if process.returncode else ""})
        finished = [ended[index] for index in range(len(running))]
    finally:
        cloud.send_signal(signal.SIGINT)
        cloud.wait(timeout=30)

    # Configuring asks nothing of the service: every request counted is the fleet's.
    fleet_rows = read_stats(stats_path)
    served = sum(r[2] for r in fleet_rows)
    refused = sum(r[3] for r in fleet_rows)
    received = sum(r[1] for r in fleet_rows)
    capacity_time = served / args.capacity
    last_done = max(r["seconds"] for r in results)
    all_done = max(finished) - began
    peak_after_third = max((r[1] for r in fleet_rows if r[0] >= 3), default=0)
    refusals = sorted(r["refusals"] for r in results)
    summary = {
        "clients": args.clients, "capacity_per_second": args.capacity, "retry_after": args.retry_after,
        "requests_received": received, "requests_served": served, "requests_refused": refused,
        "seconds_until_all_done": round(all_done, 1), "slowest_client_seconds": round(last_done, 1),
        "capacity_seconds": round(capacity_time, 1),
        "peak_received_from_fourth_second": peak_after_third,
        "refusals_per_client": {"mean": round(sum(refusals) / len(refusals), 2), "median": refusals[len(refusals) // 2],
                                "max": refusals[-1], "min": refusals[0]},
        "clients_failed": [r["user"] for r in results if r["exit"] != 0],
        "clients_incomplete": [r["user"] for r in results if not r["complete"]],
        "targets": {
            "peak_from_fourth_second_at_most_1.5x": peak_after_third <= 1.5 * args.capacity,
            "fewer_than_5_refusals_per_client": refusals[-1] < 5,
            "all_done_within_2x_capacity_time": all_done <= 2 * capacity_time,
            "every_client_stored_every_version": all(r["complete"] and r["exit"] == 0 for r in results),
        },
        "per_second": fleet_rows,
    }
    stem = "fleet-" + time.strftime("%Y%m%d-%H%M%S")
    with open(os.path.join(args.out, stem + ".json"), "w") as out:
        json.dump({"summary": summary, "clients": results}, out, indent=1)
    png = plot(fleet_rows, args.out, stem, args.capacity)
    print(json.dumps({k: v for k, v in summary.items() if k != "per_second"}, indent=1))
    print("second received served refused")
    for row in fleet_rows:
        print(" ".join(str(x) for x in row))
    if png:
        print("plot:", png)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
