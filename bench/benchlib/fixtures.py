"""Fixture files for the stand-in cloud and the matching file lists of every contender.

A fixture is the stand-in's JSON; its files are written by the stand-in itself (their bytes are
a keyed pseudo-random stream, so the fixture and nginx serve the same bytes the stand-in would).
Each version is described by a FileEntry: where nginx serves it, where each tool stores it, and
how large it is."""

import json
import os
import random
import subprocess
import tempfile
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone

USER = "bench-user"
PASSWORD = "bench-pass"
EPOCH = datetime(2024, 1, 1, tzinfo=timezone.utc)
MB = 1_000_000
MIB = 1 << 20


@dataclass(frozen=True)
class FileEntry:
    version_id: str
    size: int
    project_id: str
    # Where nolvar-sync stores it below its local folder: project name / version number / file.
    nolvar_path: str
    # The fixture's folder below nginx's root; each fixture has its own, so that rclone's
    # listing of one fixture's files does not include the others.
    group: str

    @property
    def folder_url_path(self):
        return f"/{self.group}/files/"

    @property
    def url_path(self):
        return f"{self.folder_url_path}{self.version_id}"


@dataclass
class Fixture:
    name: str
    json_path: str
    group: str
    entries: list  # every version, in listing order

    @property
    def total_bytes(self):
        return sum(entry.size for entry in self.entries)

    @property
    def project_ids(self):
        return sorted({entry.project_id for entry in self.entries})

    def newest(self, per_project):
        """The `per_project` newest versions of each project (the "last_n" selection)."""
        by_project = {}
        for entry in self.entries:
            by_project.setdefault(entry.project_id, []).append(entry)
        chosen = []
        for project in sorted(by_project):
            chosen.extend(by_project[project][-per_project:])
        return chosen


def _timestamp(minutes):
    return (EPOCH + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")


def build(name, folder, projects, versions, size_of, prefix, group):
    """Writes a fixture of `projects` x `versions` to folder/name.json. `size_of(p, v)` gives
    each file's size. Creation times grow with the version number first, so that every
    version k+1 of any project is newer than every version k: adding one version to each
    project is then "new" against the checkpoint of a sync of the smaller fixture."""
    project_list, entries = [], []
    for p in range(1, projects + 1):
        project_id = f"{prefix}-p{p:04d}"
        version_list = []
        for v in range(1, versions + 1):
            version_id = f"{project_id}-v{v:03d}"
            size = size_of(p, v)
            version_list.append({
                "versionId": version_id,
                "versionNumber": str(v),
                "commitMessage": f"benchmark version {v}",
                "projectFile": {"fileName": version_id, "fileExtension": "bin", "fileSize": size},
                "creationTimestamp": _timestamp(v * 10_000 + p),
            })
            entries.append(FileEntry(version_id, size, project_id, f"{project_id}/{v}/{version_id}.bin", group))
        project_list.append({
            "projectId": project_id, "name": project_id, "vendorId": "vendor-bench",
            "ideConfigId": "ide-bench", "projectType": "station", "groupId": "group-bench",
            "description": "benchmark project", "versions": version_list,
        })
    document = {
        "users": [{"username": USER, "password": PASSWORD}],
        "vendors": [{"vendorId": "vendor-bench", "name": "Bench Vendor",
                     "ides": [{"ideConfigId": "ide-bench", "name": "Bench IDE"}]}],
        "projects": project_list,
    }
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{name}.json")
    text = json.dumps(document, indent=1, sort_keys=True)
    if not os.path.exists(path) or open(path).read() != text:
        with open(path, "w") as out:
            out.write(text)
    return Fixture(name, path, group, entries)


def random_sizes(seed, low, high):
    """Sizes drawn uniformly from [low, high] bytes. Each depends only on the seed, the project
    and the version, so that a fixture with one more version keeps the sizes of the others."""
    def size_of(p, v):
        return random.Random(f"{seed}:{p}:{v}").randint(low, high)
    return size_of


def files_folder(root, fixture):
    return os.path.join(root, fixture.group, "files")


def ensure_files(fixture, root, stand_in_program):
    """Writes the fixture's files under root/<group>/files unless they are there with the right sizes."""
    files = files_folder(root, fixture)
    missing = [e for e in fixture.entries
               if not os.path.isfile(os.path.join(files, e.version_id))
               or os.path.getsize(os.path.join(files, e.version_id)) != e.size]
    if not missing:
        return False
    subprocess.run([stand_in_program, "--fixture", fixture.json_path, "--write-files", os.path.dirname(files),
                    "--exit-after-write"], check=True, stdout=subprocess.DEVNULL)
    return True


def sha256_files(paths, jobs=2):
    """SHA-256 of many files with openssl (far faster than hashing in Python), `jobs` at a
    time. Lists and answers go through files: pipes both ways would deadlock once full."""
    result = {}
    with tempfile.TemporaryDirectory() as scratch:
        running = []
        for index in range(jobs):
            batch = paths[index::jobs]
            if not batch:
                continue
            listing = os.path.join(scratch, f"list{index}")
            with open(listing, "w") as out:
                out.write("\0".join(batch))
            answer = open(os.path.join(scratch, f"answer{index}"), "w+")
            # xargs keeps each command line short; -r prints "hash *path".
            process = subprocess.Popen(["xargs", "-0", "-a", listing, "openssl", "dgst", "-sha256", "-r"],
                                       stdout=answer, stderr=subprocess.DEVNULL)
            running.append((process, answer))
        for process, answer in running:
            process.wait()
            answer.seek(0)
            for line in answer:
                digest, _, path = line.rstrip("\n").partition(" *")
                result[path] = digest
            answer.close()
    return result


def expected_digests(fixture, root, cache_path):
    """SHA-256 of every served file, kept in a cache keyed by file name, size and mtime."""
    cache = {}
    if os.path.exists(cache_path):
        with open(cache_path) as f:
            cache = json.load(f)
    files = files_folder(root, fixture)
    wanted, result = [], {}
    for entry in fixture.entries:
        path = os.path.join(files, entry.version_id)
        stat = os.stat(path)
        key = f"{entry.version_id}:{stat.st_size}:{stat.st_mtime_ns}"
        if key in cache:
            result[entry.version_id] = cache[key]
        else:
            wanted.append((entry, path, key))
    if wanted:
        digests = sha256_files([path for _, path, _ in wanted])
        for entry, path, key in wanted:
            cache[key] = result[entry.version_id] = digests[path]
        with open(cache_path, "w") as f:
            json.dump(cache, f)
    return result


def compressibility(path, sample=8 * MIB):
    """Compressed/original size of the first `sample` bytes with gzip -6: about 1.0 means
    incompressible, so no layer can win by compressing."""
    with open(path, "rb") as f:
        data = f.read(sample)
    if not data:
        return 1.0
    import zlib
    return len(zlib.compress(data, 6)) / len(data)

