"""Sizes of the benchmark, full or quick, scaled down when the disk is too small."""

import os
import shutil
from dataclasses import dataclass, replace

from .fixtures import MB, MIB

GB = 1_000_000_000


@dataclass(frozen=True)
class Sizes:
    big_projects: int = 20
    big_versions: int = 10
    big_min: int = 1 * MB
    big_max: int = 50 * MB
    small_projects: int = 1000
    small_versions: int = 20
    small_min: int = 8 * 1024
    small_max: int = 32 * 1024
    huge: int = 2 * 1024 * MIB
    db_count: int = 20000
    runs: int = 5
    scale_note: str = ""

    def big_bytes(self):
        return self.big_projects * self.big_versions * (self.big_min + self.big_max) // 2

    def small_bytes(self):
        return self.small_projects * (self.small_versions + 1) * (self.small_min + self.small_max) // 2


FULL = Sizes()
QUICK = Sizes(big_projects=4, big_versions=5, big_min=1 * MB, big_max=8 * MB, small_projects=50,
              small_versions=20, huge=256 * MIB, db_count=2000, runs=2)


def bytes_present(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


def needed_bytes(sizes, contenders_with_disk):
    """Fixture files plus what the runs hold at once: one copy of the large fixture, one copy of
    the 2 GiB file, and for every contender a working copy and a snapshot of the small one."""
    fixtures = sizes.big_bytes() + sizes.small_bytes() + sizes.huge
    working = sizes.big_bytes() + sizes.huge + 2 * contenders_with_disk * sizes.small_bytes()
    return fixtures + working + 1 * GB


def fit_to_disk(sizes, work_dir, contenders_with_disk):
    """The sizes, scaled down (fewer large projects, a smaller single file) when the free space
    of the work folder's disk does not hold them, with a note saying so."""
    os.makedirs(work_dir, exist_ok=True)
    free = shutil.disk_usage(work_dir).free + bytes_present(os.path.join(work_dir, "root"))
    need = needed_bytes(sizes, contenders_with_disk)
    if need <= free:
        return sizes, free, need
    factor = free / need
    scaled = replace(sizes, big_projects=max(1, int(sizes.big_projects * factor)),
                     huge=max(64 * MIB, int(sizes.huge * factor) // MIB * MIB))
    note = (f"SCALED DOWN: {free / GB:.1f} GB free in {work_dir}, the full benchmark needs "
            f"{need / GB:.1f} GB; large fixture {scaled.big_projects} projects instead of "
            f"{sizes.big_projects}, single file {scaled.huge // MIB} MiB instead of {sizes.huge // MIB} MiB")
    scaled = replace(scaled, scale_note=note)
    if needed_bytes(scaled, contenders_with_disk) > free:
        raise SystemExit(f"not enough disk space in {work_dir}: {free / GB:.1f} GB free")
    return scaled, free, need
