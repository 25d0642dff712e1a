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


def usable_cores():
    """The processors this benchmark may use (its affinity mask: `taskset -c 0,1 bench/run` measures on two)."""
    return len(os.sched_getaffinity(0))


def run_parallel(cmds, at_once):
    """Runs every command of `cmds`, `at_once` of them at a time; returns the wall time of the whole."""
    start = time.perf_counter()
    waiting, running = list(cmds), {}
    while waiting or running:
        while waiting and len(running) < at_once:
            cmd = waiting.pop(0)
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            running[proc.pid] = (proc, cmd)
        pid, status = os.wait()
        proc, cmd = running.pop(pid)
        if status != 0:
            sys.exit(f"failed: {' '.join(cmd)}: {proc.stderr.read().decode()}")
    return time.perf_counter() - start


def batch_against_processes(cli, inputs, out_dir, runs, options=()):
    """The best wall time of one batch over `inputs` (--output-dir) and of one process per picture, as many at once
    as there are usable cores; the two alternate, so that a drift of the machine's speed hits both alike."""
    os.makedirs(out_dir, exist_ok=True)
    batch_times, process_times = [], []
    singles = [[cli, *options, path, os.path.join(out_dir, f"single-{i}.jpg")] for i, path in enumerate(inputs)]
    for _ in range(runs):
        t, _ = run_timed([cli, *options, "--output-dir", out_dir, *inputs])
        batch_times.append(t)
        process_times.append(run_parallel(singles, usable_cores()))
    return min(batch_times), min(process_times)
