"""CPU time of running processes, read from /proc, so that a busy server shows in the figures."""

import os

_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system CPU seconds of one process (all its threads), 0.0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode()
    except OSError:
        return 0.0
    # The command name may hold blanks and brackets: the fields start after the last ')'.
    fields = text[text.rindex(")") + 2:].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / _TICKS


def children(pid):
    """Direct children of a process (nginx's workers under its master)."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as kids:
                found.extend(int(k) for k in kids.read().split())
    except OSError:
        pass
    return found


def tree_cpu_seconds(pid):
    """CPU seconds of a process and its living children."""
    return cpu_seconds(pid) + sum(cpu_seconds(child) for child in children(pid))
