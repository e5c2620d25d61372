"""The result of a benchmark run: medians and ratios, the printed table, the JSON and the plot.

A row is one scenario at one round-trip time: "S1" at 0 ms, "S1@40ms" at 40 ms."""

import json
import os
import shutil
import statistics
import subprocess

from .measure import Sample

TOOL_ORDER = ["curl-disk", "curl+fsync", "curl+fsync-tree", "curl-null", "aria2", "rclone", "curl-h2-8", "curl-h2-32",
              "nolvar-sync"]
# The "-TLS" rows are served over HTTPS with HTTP/2; every other row over plain HTTP/1.1.
TLS_ROWS = ["S0-TLS", "S3-TLS", "S4-TLS"]
SCENARIO_ORDER = ["S1", "S2", "S5", "M1", "S0", "S2L", "S3", "S4", "R1"] + TLS_ROWS
THROUGHPUT = ["S1", "S5", "M1"]
SMALL = ["S0", "S2", "S2L", "S3", "S4", "R1"] + TLS_ROWS
COLOURS = {"curl-disk": "#4477aa", "curl+fsync": "#332288", "curl+fsync-tree": "#aa3377", "curl-null": "#88ccee",
           "aria2": "#228833", "rclone": "#ccbb44", "curl-h2-8": "#66ccee", "curl-h2-32": "#bbbbbb",
           "nolvar-sync": "#cc3311"}
OURS = "nolvar-sync"
BASELINE = "curl-disk"
# curl with the durability nolvar-sync gives: each file synced to disk.
DURABLE_BASELINE = "curl+fsync"
SAME_FOLDERS = "curl+fsync-tree"
# Downloads to /dev/null: the floor of the transfer, not a way to sync; never "the fastest".
KEEPS_NOTHING = {"curl-null"}


def row_key(scenario, latency_ms):
    return scenario if latency_ms == 0 else f"{scenario}@{latency_ms}ms"


def row_scenario(key, results):
    """The scenario and round-trip time of a row (a result from before latencies: 0 ms)."""
    data = results["scenarios"].get(key, {})
    return data.get("scenario", key), data.get("latency_ms", 0)


def ordered_rows(results, scenarios=None):
    """The rows of the result, by scenario in the usual order, then by round-trip time."""
    order = {scenario: index for index, scenario in enumerate(SCENARIO_ORDER)}
    rows = [key for key in results["summary"] if row_scenario(key, results)[0] in order]
    if scenarios is not None:
        rows = [key for key in rows if row_scenario(key, results)[0] in scenarios]
    return sorted(rows, key=lambda key: (order[row_scenario(key, results)[0]], row_scenario(key, results)[1]))


def _median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def summarize(scenario, data):
    """Medians over the successful runs of each tool, and the ratio of its median wall time to
    curl-to-disk's in the same row (above 1: slower than curl) and to the fastest tool that
    stores the files in that row (1.00 for that tool)."""
    summary = {}
    for tool, samples in data["tools"].items():
        ok = [s for s in samples if s.exit_code == 0]
        wall = _median([s.wall_s for s in ok])
        requests = {kind: _median([s.requests.get(kind, 0) for s in ok])
                    for kind in ("total", "api", "file", "not_modified", "other", "http2", "connections")}
        verified = [s.verified for s in samples if s.verified is not None]
        summary[tool] = {
            "runs": len(samples), "failed_runs": len(samples) - len(ok),
            "wall_s": wall, "cpu_s": _median([s.cpu_s for s in ok]),
            "peak_rss_mb": _median([s.peak_rss_mb for s in ok]),
            "max_peak_rss_mb": max((s.peak_rss_mb for s in ok), default=None),
            "mb_per_s": (data["bytes"] / 1e6 / wall) if wall and data["bytes"] else None,
            "requests": requests,
            "nginx_cpu_s": _median([s.nginx_cpu_s for s in ok]),
            "cloud_cpu_s": _median([s.cloud_cpu_s for s in ok]),
            "verified": (all(verified) if verified else None),
        }
        cycles = [s.cycle for s in ok if s.cycle]
        if cycles:
            summary[tool]["cycle"] = {key: _median([c.get(key) for c in cycles]) for key in cycles[0]}
    durable = summary.get(DURABLE_BASELINE, {}).get("wall_s")
    for figures in summary.values():
        figures["ratio_to_curl_fsync"] = (figures["wall_s"] / durable) if durable and figures["wall_s"] else None
    base = summary.get(BASELINE, {}).get("wall_s")
    fastest = min((f["wall_s"] for t, f in summary.items() if t not in KEEPS_NOTHING and f["wall_s"]), default=None)
    for tool, figures in summary.items():
        figures["ratio_to_curl_disk"] = (figures["wall_s"] / base) if base and figures["wall_s"] else None
        figures["ratio_to_fastest"] = (figures["wall_s"] / fastest) if fastest and figures["wall_s"] else None
    return summary


def targets(results):
    """The targets with the figures that decide them; None where the figure is missing."""
    s = results["summary"]
    ours = lambda scenario: s.get(scenario, {}).get(OURS, {})  # noqa: E731
    checks = []
    s1 = ours("S1")
    if s1.get("wall_s"):
        others = {t: s["S1"][t]["wall_s"] for t in ("aria2", "rclone") if s["S1"].get(t, {}).get("wall_s")}
        checks.append({"target": "S1 within 1.15x of curl-to-disk", "value": s1["ratio_to_curl_disk"],
                       "met": s1["ratio_to_curl_disk"] is not None and s1["ratio_to_curl_disk"] <= 1.15})
        for tool, wall in others.items():
            checks.append({"target": f"S1 no slower than {tool}", "value": s1["wall_s"] / wall,
                           "met": s1["wall_s"] <= wall})
    m1 = ours("M1")
    if m1.get("peak_rss_mb"):
        checks.append({"target": "M1 peak RSS below 64 MB", "value": m1["max_peak_rss_mb"],
                       "met": m1["max_peak_rss_mb"] < 64})
    s2 = ours("S2")
    if s2.get("wall_s"):
        checks.append({"target": "S2 below 1 s", "value": s2["wall_s"], "met": s2["wall_s"] < 1.0})
    checks += small_file_targets(results)
    checks += tls_targets(results)
    db = results.get("database", {})
    if db.get("median_per_s"):
        checks.append({"target": "D1 at least 5,000 save_version/s", "value": db["median_per_s"],
                       "met": db["median_per_s"] >= 5000})
    return checks


def _against(results, row, tool, other):
    """Our median wall time in `row` over `other`'s, or None when either is missing."""
    summary = results["summary"].get(row, {})
    ours, theirs = summary.get(tool, {}).get("wall_s"), summary.get(other, {}).get("wall_s")
    return ours / theirs if ours and theirs else None


def _limit(target, value, limit, today=None):
    """A target met when the value is at most the limit; None when the figure is missing."""
    return {"target": target, "value": value, "met": None if value is None else value <= limit, "today": today}


def cpu_ms_per_file(results, row, tool):
    figures = results["summary"].get(row, {}).get(tool, {})
    files = results["scenarios"].get(row, {}).get("files")
    return figures["cpu_s"] / files * 1000 if figures.get("cpu_s") is not None and files else None


def small_file_targets(results):
    """The small-file targets at plain HTTP: S0 at 0 ms against curl to disk and against curl
    storing into the same folders with an fsync per file, the client's CPU per file, and S3 and
    S4 at 40 ms the fastest and no slower against curl than before. "Today" is the figure of
    300 projects x 20 versions before the durable batches and the small-file lane."""
    checks = []
    if results["summary"].get("S0", {}).get(OURS, {}).get("wall_s"):
        checks.append(_limit("S0 0 ms: at most 2.2x curl to disk", _against(results, "S0", OURS, BASELINE), 2.2,
                             "3.38x"))
        checks.append(_limit(f"S0 0 ms: at most 0.6x {SAME_FOLDERS}", _against(results, "S0", OURS, SAME_FOLDERS),
                             0.6, "0.92x"))
        checks.append(_limit("S0 0 ms: client CPU at most 0.3 ms per small file",
                             cpu_ms_per_file(results, "S0", OURS), 0.3, "0.56-0.7 ms"))
        checks.append({"target": "S0 0 ms: the folders synced with the files (not measured here: see the tests)",
                       "value": None, "met": None})
    for scenario, today in (("S3", 0.17), ("S4", 0.11)):
        row = row_key(scenario, 40)
        figures = results["summary"].get(row, {}).get(OURS, {})
        if not figures.get("wall_s"):
            continue
        checks.append({"target": f"{scenario} 40 ms: the fastest tool", "value": figures.get("ratio_to_fastest"),
                       "met": figures.get("ratio_to_fastest") is not None and figures["ratio_to_fastest"] <= 1.0})
        checks.append(_limit(f"{scenario} 40 ms: no slower against curl to disk than before",
                             figures.get("ratio_to_curl_disk"), today, f"{today}x"))
    return checks


def tls_targets(results):
    """The targets of the rows over TLS with HTTP/2: S0 at 40 ms against curl with 8 and with
    32 streams, S3 and S4 at 40 ms the fastest."""
    checks = []
    row = row_key("S0-TLS", 40)
    if results["summary"].get(row, {}).get(OURS, {}).get("wall_s"):
        checks.append(_limit("S0-TLS 40 ms: at most 0.35x curl-h2-8", _against(results, row, OURS, "curl-h2-8"),
                             0.35, "about 1.05x curl with 8 transfers, plain HTTP"))
        checks.append(_limit("S0-TLS 40 ms: at most 1.2x curl-h2-32", _against(results, row, OURS, "curl-h2-32"),
                             1.2))
    for scenario in ("S3-TLS", "S4-TLS"):
        figures = results["summary"].get(row_key(scenario, 40), {}).get(OURS, {})
        if figures.get("ratio_to_fastest") is not None:
            checks.append({"target": f"{scenario} 40 ms: the fastest tool", "value": figures["ratio_to_fastest"],
                           "met": figures["ratio_to_fastest"] <= 1.0})
    return checks


def _fmt(value, spec, missing="-"):
    return missing if value is None else format(value, spec)


def machine_line(results):
    m = results.get("machine", {})
    curl = (m.get("curl") or "").split()
    return (f"{m.get('cores')} cores ({m.get('cpu')}), {m.get('memory_gib')} GiB, Linux {m.get('kernel')}, "
            f"Qt {m.get('qt')}, curl {curl[1] if len(curl) > 1 else '?'}, {m.get('nginx', '').replace('nginx version: ', '')}, "
            f"aria2 {(m.get('aria2') or '').split()[-1] if m.get('aria2') else '?'}, "
            f"rclone {(m.get('rclone') or '').split()[-1] if m.get('rclone') else '?'}, build {m.get('build_type')}")


def table(results):
    lines = [f"Sync benchmark, {results['started']}, median of {results['runs']} runs"
             + (" (QUICK: small sizes)" if results.get("quick") else ""),
             "machine: " + machine_line(results)]
    fx = results.get("fixture", {})
    if fx:
        lines.append(f"fixtures: large {fx['large']['projects']}x{fx['large']['versions']} files of "
                     f"{fx['large']['min_bytes'] / 1e6:g}-{fx['large']['max_bytes'] / 1e6:g} MB "
                     f"({fx['large']['bytes'] / 1e9:.2f} GB); small {fx['small']['projects']}x"
                     f"{fx['small']['versions']}(+1) files of {fx['small']['min_bytes'] // 1024}-"
                     f"{fx['small']['max_bytes'] // 1024} KiB; single {fx['single']['bytes'] / 2**20:g} MiB; "
                     f"gzip ratio of the content {fx['gzip_ratio_of_content']}")
    lines += ["", "wall time in seconds (ratio to the fastest tool that stores the files, in that row), then CPU "
              "seconds (c); curl+fsync is the durable curl: every file on disk before it counts as done:", ""]
    lines += ratio_matrix(results)
    header = (f"{'scen':7}{'rtt':>4} {'tool':16}{'wall s':>9}{'x best':>8}{'x curl':>8}{'cpu s':>8}{'RSS MB':>8}"
              f"{'MB/s':>8}{'req':>7}{'api':>6}{'get':>7}{'304':>7}{'other':>7}{'h2':>7}{'conn':>6}{'nginx s':>9}{'cloud s':>9}  ok")
    lines += ["", header, "-" * len(header)]
    for key in ordered_rows(results):
        summary = results["summary"][key]
        scenario, latency = row_scenario(key, results)
        for tool in TOOL_ORDER:
            f = summary.get(tool)
            if not f:
                continue
            r = f["requests"]
            ok = {True: "sha256 ok", False: "MISMATCH", None: ""}[f["verified"]]
            if f["failed_runs"]:
                ok += f" {f['failed_runs']} failed"
            lines.append(f"{scenario:7}{latency:4} {tool:16}{_fmt(f['wall_s'], '9.3f'):>9}"
                         f"{_fmt(f.get('ratio_to_fastest'), '8.2f'):>8}"
                         f"{_fmt(f['ratio_to_curl_disk'], '8.2f'):>8}{_fmt(f['cpu_s'], '8.2f'):>8}"
                         f"{_fmt(f['peak_rss_mb'], '8.1f'):>8}{_fmt(f['mb_per_s'], '8.0f'):>8}"
                         f"{_fmt(r['total'], '7.0f'):>7}{_fmt(r['api'], '6.0f'):>6}{_fmt(r['file'], '7.0f'):>7}"
                         f"{_fmt(r['not_modified'], '7.0f'):>7}{_fmt(r['other'], '7.0f'):>7}"
                         f"{_fmt(r.get('http2'), '7.0f'):>7}{_fmt(r.get('connections'), '6.0f'):>6}"
                         f"{_fmt(f['nginx_cpu_s'], '9.2f'):>9}{_fmt(f['cloud_cpu_s'], '9.2f'):>9}  {ok}")
            c = f.get("cycle")
            if c and c.get("projects"):
                lines.append(f"{'':20}its log: {c['projects']:.0f} projects, {c['versions']:.0f} downloads, "
                             f"{_fmt(c['mean_download_workers'], '.1f')} threads per project with downloads; "
                             f"project time {c['total_s']:.2f} s = download {c['download_s']:.2f} + "
                             f"database {c['db_s']:.2f} + other {c['other_s']:.2f}")
        lines.append("")
    db = results.get("database")
    if db:
        lines.append(f"D1   save_version: median {_fmt(db['median_per_s'], '.0f')}/s "
                     f"({_fmt(db['median_per_cpu_s'], '.0f')} per CPU second) over {len(db['runs'])} runs of "
                     f"{db['count']} calls")
        lines.append("")
    lines.append("scenarios (rtt: the round-trip time in ms that each request waited):")
    described = {row_scenario(key, results)[0]: data["description"] for key, data in results["scenarios"].items()}
    for scenario in SCENARIO_ORDER + ["D1"]:
        if scenario in described:
            lines.append(f"  {scenario:6} {described[scenario]}")
        elif scenario == "D1" and results.get("database"):
            lines.append(f"  {scenario:6} {results['database']['description']}")
    lines.append("targets:")
    for check in results["targets"]:
        mark = "INFO  " if check["met"] is None else "MET   " if check["met"] else "MISSED"
        today = f" (before: {check['today']})" if check.get("today") else ""
        lines.append(f"  {mark} {check['target']}: {_fmt(check['value'], '.3g')}{today}")
    lines += perf_lines(results)
    if results["notes"]:
        lines.append("notes:")
        lines += [f"  {note}" for note in results["notes"]]
    lines.append("load (1/5/15 min) and other busy processes:")
    for load in results["load"]:
        lines.append(f"  {load['at']}: {load['loadavg']}  {', '.join(load['busy']) or '-'}")
    return "\n".join(lines) + "\n"


def perf_lines(results):
    profile = results.get("perf")
    if not profile:
        return []
    lines = [f"profile of the client ({profile['what']}): {profile['command']}",
             "  top 10 by own CPU share (perf report --no-children --sort dso,symbol):"]
    lines += [f"    {line}" for line in profile["top"]]
    if profile.get("top_dso"):
        lines.append("  by program and library (--sort dso):")
        lines += [f"    {line}" for line in profile["top_dso"]]
    if profile.get("top_children"):
        lines.append("  user-space symbols with what they call (--children --sort symbol; with callees, own):")
        lines += [f"    {line}" for line in profile["top_children"]]
    return lines


def ratio_matrix(results):
    """One line per row: each tool's median wall time, its ratio to the fastest, and its median
    CPU seconds (user + system, the tool's process and its children)."""
    tools = [t for t in TOOL_ORDER if any(t in results["summary"][key] for key in results["summary"])]
    lines = [f"{'scen':7}{'rtt':>4}  " + "".join(f"{t:>25}" for t in tools)]
    for key in ordered_rows(results):
        scenario, latency = row_scenario(key, results)
        cells = []
        for tool in tools:
            f = results["summary"][key].get(tool)
            if not f or f["wall_s"] is None:
                cells.append(f"{'-':>25}")
            else:
                ratio = f.get("ratio_to_fastest")
                cells.append(f"{f['wall_s']:>10.2f} ({_fmt(ratio, '.2f', '  -  ')}) "
                             f"{_fmt(f.get('cpu_s'), '6.2f'):>6}c")
        lines.append(f"{scenario:7}{latency:4}  " + "".join(cells))
    lines += cpu_per_file_lines(results, tools)
    return lines + [""]


def cpu_per_file_lines(results, tools):
    """Below the cold small-file rows: each tool's CPU milliseconds per file."""
    lines = []
    for key in ordered_rows(results, ["S0", "S0-TLS"]):
        scenario, latency = row_scenario(key, results)
        cells = [f"{_fmt(cpu_ms_per_file(results, key, tool), '.3f'):>23}ms" for tool in tools]
        lines.append(f"{scenario:7}{latency:4}  " + "".join(cells) + "   CPU per file")
    return lines


def _write_dat(path, rows, columns, value):
    with open(path, "w") as out:
        out.write("scenario " + " ".join(f'"{c}"' for c in columns) + "\n")
        for row in rows:
            cells = [value(row, c) for c in columns]
            out.write(row + " " + " ".join("-" if v is None else f"{v:.4f}" for v in cells) + "\n")


GNUPLOT = """\
set terminal pngcairo noenhanced size 1500,1650 font "DejaVu Sans,11"
set output "{png}"
set datafile missing "-"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top vertical
set grid ytics
set multiplot layout 3,1 title "{title}" font ",12"
array colour[{ntools}] = [{colours}]
set title "Throughput of the bulk syncs (MB/s, higher is better; S1 every version cold, S5 last_n 3 cold, M1 one large file)"
set ylabel "MB/s"
set yrange [0:*]
plot for [i=2:{ncol}] "{throughput}" using i:xtic(1) title columnheader(i) lc rgb colour[i-1]
set title "Peak RSS of the client (MB, lower is better; dashed: the 64 MB target of M1)"
set ylabel "MB"
set arrow 1 from graph 0, first 64 to graph 1, first 64 nohead dt 2 lw 2 lc rgb "red"
plot for [i=2:{ncol}] "{rss}" using i:xtic(1) title columnheader(i) lc rgb colour[i-1]
unset arrow 1
set title "Wall time of the small-file and incremental syncs (s, log scale, lower is better)"
set ylabel "seconds"
set logscale y
set yrange [*:*]
plot for [i=2:{ncol}] "{wall}" using i:xtic(1) title columnheader(i) lc rgb colour[i-1]
unset multiplot
"""


def plot(results, folder, stem):
    summary = results["summary"]
    tools = [t for t in TOOL_ORDER if any(t in summary[key] for key in ordered_rows(results))]
    if not tools or not shutil.which("gnuplot"):
        return None
    files = {name: os.path.join(folder, f"{stem}-{name}.dat") for name in ("throughput", "rss", "wall")}
    get = lambda key: (lambda s, t: summary.get(s, {}).get(t, {}).get(key))  # noqa: E731
    _write_dat(files["throughput"], ordered_rows(results, THROUGHPUT), tools, get("mb_per_s"))
    _write_dat(files["rss"], ordered_rows(results), tools, get("peak_rss_mb"))
    _write_dat(files["wall"], ordered_rows(results, SMALL), tools, get("wall_s"))
    png = os.path.join(folder, f"{stem}.png")
    title = (f"Sync benchmark {results['started']}, median of {results['runs']} runs"
             f"{' (QUICK)' if results.get('quick') else ''}\\n{machine_line(results)}").replace('"', "'")
    script = os.path.join(folder, f"{stem}.gp")
    with open(script, "w") as out:
        out.write(GNUPLOT.format(png=png, title=title, ncol=len(tools) + 1, ntools=len(tools),
                                 colours=", ".join(f'"{COLOURS[t]}"' for t in tools), **files))
    done = subprocess.run(["gnuplot", script], capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stderr)
        return None
    return png


def _plain(value):
    if isinstance(value, Sample):
        return value.as_dict()
    raise TypeError(type(value))


def write(results, folder, started, stem=None):
    """Writes the table, JSON and plot. A result read back from its JSON (for --replot) keeps
    its summary: only the raw samples of a live run are summarized here."""
    os.makedirs(folder, exist_ok=True)
    if "summary" not in results:
        results["summary"] = {s: summarize(s, d) for s, d in results["scenarios"].items()}
    results["targets"] = targets(results)
    stem = stem or "sync-bench-" + started.strftime("%Y%m%d-%H%M%S")
    text = table(results)
    print("\n" + text)
    paths = []
    json_path = os.path.join(folder, f"{stem}.json")
    with open(json_path, "w") as out:
        json.dump(results, out, indent=1, default=_plain)
    txt_path = os.path.join(folder, f"{stem}.txt")
    with open(txt_path, "w") as out:
        out.write(text)
    paths += [json_path, txt_path]
    png = plot(results, folder, stem)
    if png:
        paths.append(png)
    for path in paths:
        # A smoke run does not replace the figures of the last full run.
        name = "latest-quick" if results.get("quick") else "latest"
        latest = os.path.join(folder, name + os.path.splitext(path)[1])
        shutil.copyfile(path, latest)
    return paths
