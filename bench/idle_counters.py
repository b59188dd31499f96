"""CPU time and context switches of a process tree, sampled over a while: the idle figures the
benchmarks share (bench/idle, bench/release_to_text_wayland)."""
import os
import pathlib
import time

from harness import process_tree

TICKS = os.sysconf("SC_CLK_TCK")


def counters(pid):
    """({pid: CPU ticks}, {(pid, tid): context switches}) of the process tree."""
    ticks, switches = {}, {}
    for p in process_tree(pid):
        try:
            fields = pathlib.Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
            ticks[p] = int(fields[11]) + int(fields[12])
            for task in pathlib.Path(f"/proc/{p}/task").iterdir():
                count = 0
                for line in (task / "status").read_text().splitlines():
                    if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                        count += int(line.split()[1])
                switches[(p, task.name)] = count
        except OSError:
            pass
    return ticks, switches


def idle_sample(pid, seconds):
    """(CPU % of a core, wake-ups per second) of the tree over `seconds`; processes and threads that
    start meanwhile count from 0, those that end are left out."""
    ticks_before, switches_before = counters(pid)
    time.sleep(seconds)
    ticks_after, switches_after = counters(pid)
    ticks = sum(t - ticks_before.get(p, 0) for p, t in ticks_after.items())
    switches = sum(s - switches_before.get(k, 0) for k, s in switches_after.items())
    return 100.0 * ticks / TICKS / seconds, switches / seconds
