"""Whole-process timing shared by the benchmark scripts.

Every time is the best of several runs: other work on the machine only ever makes a run slower.
"""
import os
import subprocess
import sys
import time


def run_timed(cmd, stdout=subprocess.DEVNULL, env=None):
    """Runs cmd (in `env`, else this environment); returns (seconds, peak resident KiB) of that child alone."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {proc.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss


def best(cmd, runs, env=None):
    """The shortest of `runs` runs of cmd and the largest peak memory seen, in KiB."""
    times, peaks = [], []
    for _ in range(runs):
        t, peak = run_timed(cmd, env=env)
        times.append(t)
        peaks.append(peak)
    return min(times), max(peaks)


def processor():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"
