"""The programs compared, each with 8 parallel downloads over the same file set.

Every contender knows two kinds of run over a list of FileEntry:
  download: fetch every file into an empty folder (a cold sync);
  refresh:  bring a folder that holds an earlier download up to date, fetching only what is new
            or changed, the way a user of that tool would (conditional GET for curl and aria2,
            rclone's own size/time check).
nolvar-sync decides by itself what to fetch: the driver sets the stand-in's data and the policy,
and the run is always `nolvar-sync sync-once`."""

import os
import re
import shutil
import subprocess

PARALLEL = 8


class Contender:
    name = ""
    label = ""
    stores_files = True

    def available(self):
        return True, ""

    def runs_in(self, scenario):
        return True

    def path_of(self, dest, entry):
        return os.path.join(dest, entry.version_id)

    def version(self):
        return ""


def _first_line(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=20)
        return (out.stdout or out.stderr).strip().splitlines()[0]
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


class CurlDisk(Contender):
    name = "curl-disk"
    label = "curl --parallel (disk)"
    # Options of each transfer beyond those below ("next" clears every one of them).
    transfer_options = ""

    def __init__(self, base_url, scratch):
        self.base_url = base_url
        self.scratch = scratch

    def version(self):
        return _first_line(["curl", "--version"])

    def _output(self, dest, entry):
        return self.path_of(dest, entry)

    def _config(self, entries, dest, conditional):
        path = os.path.join(self.scratch, f"{self.name}-{'refresh' if conditional else 'download'}.cfg")
        # One option group per file ("next" between groups): each file has its own time condition.
        groups = []
        for entry in entries:
            out = self._output(dest, entry)
            group = f'url = "{self.base_url}{entry.url_path}"\noutput = "{out}"\nfail\nremote-time\n'
            group += self.transfer_options
            if os.path.dirname(out) != dest:
                group += "create-dirs\n"
            if conditional and os.path.exists(out):
                # Only when the local copy is older than the server's: 304 otherwise.
                group += f'time-cond = "{out}"\n'
            groups.append(group)
        with open(path, "w") as cfg:
            cfg.write("next\n".join(groups))
        return path

    def command(self, kind, entries, dest):
        cfg = self._config(entries, dest, conditional=(kind == "refresh"))
        return ["curl", "--no-progress-meter", "--parallel", "--parallel-max", str(PARALLEL),
                "--parallel-immediate", "--config", cfg]


class CurlFsync(CurlDisk):
    """curl to disk, then an fsync of each file it wrote: the durability nolvar-sync pays for, as
    it fsyncs every file before it publishes and records it. curl cannot fsync, so the files are
    synced one by one after the download; only then does the run end. The kernel may meanwhile
    have written the early ones back, which makes this the cheaper way to the same durability."""
    name = "curl+fsync"
    label = "curl --parallel (disk), then fsync of each file it wrote"
    RUNS_IN = ("S1", "S5", "M1", "S0", "S2L", "S3", "S4")

    def runs_in(self, scenario):
        return scenario in self.RUNS_IN

    def command(self, kind, entries, dest):
        # A refresh syncs the files it fetched: those not there before it.
        written = [self.path_of(dest, e) for e in entries
                   if kind != "refresh" or not os.path.exists(self.path_of(dest, e))]
        listing = os.path.join(self.scratch, f"{self.name}-files.txt")
        with open(listing, "w") as out:
            out.write("\0".join(written))
        # coreutils' sync with file names fsyncs each of them; -r: with no file, sync nothing (a
        # bare `sync` would flush the whole machine). In the shell, $0 is the list of files and
        # "$@" curl's own arguments.
        curl = super().command(kind, entries, dest)
        return ["sh", "-c", 'curl "$@" && xargs -0 -r -a "$0" sync --', listing] + curl[1:]


class CurlFsyncTree(CurlFsync):
    """curl+fsync storing each file where nolvar-sync stores it: storage folder / project /
    version / file, so one new folder per version. Shows what that layout costs a tool that
    does nothing else; the targets still compare with curl+fsync."""
    name = "curl+fsync-tree"
    label = "curl --parallel --create-dirs into project/version folders, then fsync of each file"
    RUNS_IN = ("S0", "S2L", "S3", "S4")

    def path_of(self, dest, entry):
        return os.path.join(dest, *entry.nolvar_path.split("/"))


class CurlNull(CurlDisk):
    name = "curl-null"
    label = "curl --parallel (/dev/null)"
    stores_files = False

    def _output(self, dest, entry):
        return os.devnull

    def command(self, kind, entries, dest):
        if kind == "refresh":
            return None  # nothing kept, nothing to refresh
        return super().command(kind, entries, dest)


class CurlHttp2(CurlDisk):
    """curl to disk over HTTPS with HTTP/2: `parallel` transfers at once, multiplexed as streams
    over as few connections as it can (no --parallel-immediate: curl waits for the first
    connection to say whether it multiplexes before it opens another). Trusts the run's authority
    through --cacert. Runs in the TLS rows only."""
    RUNS_IN = ("S0-TLS", "S3-TLS", "S4-TLS")

    def __init__(self, base_url, scratch, parallel, ca_file):
        super().__init__(base_url, scratch)
        self.parallel = parallel
        self.ca_file = ca_file
        self.name = f"curl-h2-{parallel}"
        self.label = f"curl --http2 -Z --parallel-max {parallel} --cacert (disk)"
        self.transfer_options = f'http2\ncacert = "{ca_file}"\n'

    def runs_in(self, scenario):
        return scenario in self.RUNS_IN

    def command(self, kind, entries, dest):
        cfg = self._config(entries, dest, conditional=(kind == "refresh"))
        # --http2 and --cacert stand in every transfer's group of the configuration.
        return ["curl", "--no-progress-meter", "--parallel", "--parallel-max", str(self.parallel), "--config", cfg]


class Aria2(Contender):
    name = "aria2"
    label = "aria2c -j 8"

    def __init__(self, base_url, scratch):
        self.base_url = base_url
        self.scratch = scratch

    def available(self):
        return (shutil.which("aria2c") is not None, "aria2c not installed (bash bench/setup)")

    def version(self):
        return _first_line(["aria2c", "--version"])

    def command(self, kind, entries, dest):
        path = os.path.join(self.scratch, f"aria2-{kind}.txt")
        with open(path, "w") as listing:
            for entry in entries:
                listing.write(f"{self.base_url}{entry.url_path}\n  out={entry.version_id}\n")
        command = ["aria2c", "--input-file", path, "--dir", dest, "--max-concurrent-downloads", str(PARALLEL),
                   "--max-connection-per-server", "1", "--split", "1", "--file-allocation", "none",
                   "--allow-overwrite", "true", "--auto-file-renaming", "false", "--remote-time", "true",
                   "--console-log-level", "error", "--summary-interval", "0", "--download-result", "hide",
                   "--quiet", "true"]
        if kind == "refresh":
            command += ["--conditional-get", "true"]
        return command


class Rclone(Contender):
    name = "rclone"
    label = "rclone copy --transfers 8"

    def __init__(self, base_url, scratch):
        self.base_url = base_url
        self.scratch = scratch

    def available(self):
        return (shutil.which("rclone") is not None, "rclone not installed (bash bench/setup)")

    def version(self):
        return _first_line(["rclone", "version"])

    def command(self, kind, entries, dest):
        path = os.path.join(self.scratch, f"rclone-{kind}.txt")
        with open(path, "w") as listing:
            for entry in entries:
                listing.write(f"{entry.version_id}\n")
        folder = entries[0].folder_url_path if entries else "/"
        command = ["rclone", "copy", ":http:", dest, "--http-url", f"{self.base_url}{folder}",
                   "--files-from", path, "--transfers", str(PARALLEL), "--checkers", str(PARALLEL),
                   "--multi-thread-streams", "0", "--config", os.path.join(self.scratch, "rclone.conf"),
                   "--quiet"]
        if kind == "download":
            # No HEAD before each GET: the cold copy then costs one request per file, like the others.
            command += ["--http-no-head"]
        else:
            # A refresh needs the HEAD requests: without a size rclone cannot tell an unchanged
            # file from a changed one. It compares sizes only, since a copy made without HEAD
            # carries the download's time, not the server's, and would be fetched again.
            command += ["--size-only"]
        return command


class NolvarSync(Contender):
    name = "nolvar-sync"
    label = "nolvar-sync sync-once"

    def __init__(self, program):
        self.program = program
        self._available = None

    def available(self):
        if self._available is None:
            if not os.access(self.program, os.X_OK):
                self._available = (False, f"{self.program} not built")
            else:
                help_text = subprocess.run([self.program, "--help"], capture_output=True, text=True,
                                           timeout=30, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
                listed = "sync-once" in (help_text.stdout + help_text.stderr)
                self._available = (listed, "" if listed else
                                   "this nolvar-sync has no `sync-once` command yet (the command line is not built)")
        return self._available

    def version(self):
        return os.path.basename(self.program)

    def path_of(self, dest, entry):
        return os.path.join(dest, *entry.nolvar_path.split("/"))


class NolvarState:
    """One throwaway installation of nolvar-sync: its own home (history database, log),
    configuration folder and local storage folder. The password lives in the private Secret
    Service that bench/run starts."""

    def __init__(self, program, folder, api_url, user, password):
        self.program = program
        self.folder = os.path.abspath(folder)
        self.api_url = api_url
        self.user = user
        self.password = password
        self.home = os.path.join(self.folder, "home")
        self.local = os.path.join(self.folder, "local")
        # What goes before the timed sync-once (the TLS rows' way of trusting their authority).
        self.wrapper = ()

    def env(self):
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_DATA_HOME=os.path.join(self.folder, "data"), XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                   QT_QPA_PLATFORM="offscreen")
        env.pop("NOLVAR_API_URL", None)
        return env

    def _run(self, args, stdin_text=None):
        done = subprocess.run([self.program] + args, env=self.env(), input=stdin_text, text=True,
                              capture_output=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"nolvar-sync {args[0]} failed ({done.returncode}): {done.stderr.strip()[-500:]}")

    def reset(self, discard=None):
        """Forgets every stored version: no files, no history database, no log. `discard` takes
        the old installation away (by default it is deleted)."""
        if discard:
            discard(self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        for sub in ("home", "config", "data", "cache", "local"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        self.configure()

    def configure(self):
        self._run(["configure", "--username", self.user, "--password-stdin", "--api-url", self.api_url,
                   "--local-path", self.local], stdin_text=self.password)

    def configure_trust(self, args):
        """`args`: the `configure` options that make it trust the TLS rows' authority."""
        self._run(["configure", *args])

    def configure_limit(self, kib):
        self._run(["configure", "--max-rate", str(kib)])

    def policy(self, args):
        self._run(["policy"] + list(args))

    def log_path(self):
        return os.path.join(self.home, ".nolvar_sync", "logs", "nolvar_sync.log")

    def log_mark(self):
        try:
            return os.path.getsize(self.log_path())
        except OSError:
            return 0

    def cycle_figures(self, mark):
        """What the sync log tells about the cycle written since `mark`: projects, download
        threads per project, and the split of the projects' time into download, database and
        other work."""
        header = re.compile(r"project \d+ of \d+ \| .* \| versions=(\d+) \| download_workers=(\d+)")
        timing = re.compile(r"project \d+ of \d+ timing \| total=([\d.]+)s \| download=([\d.]+)s .*"
                            r"\| db=([\d.]+)s .*\| other=([\d.]+)s")
        figures = {"projects": 0, "versions": 0, "workers": [], "total_s": 0.0, "download_s": 0.0,
                   "db_s": 0.0, "other_s": 0.0}
        try:
            with open(self.log_path(), "rb") as log:
                log.seek(mark)
                text = log.read().decode(errors="replace")
        except OSError:
            return None
        for line in text.splitlines():
            match = header.search(line)
            if match:
                figures["projects"] += 1
                figures["versions"] += int(match.group(1))
                if int(match.group(1)):
                    figures["workers"].append(int(match.group(2)))
                continue
            match = timing.search(line)
            if match:
                for key, value in zip(("total_s", "download_s", "db_s", "other_s"), match.groups()):
                    figures[key] += float(value)
        workers = figures.pop("workers")
        figures["mean_download_workers"] = (sum(workers) / len(workers)) if workers else None
        return figures
