#!/usr/bin/env python3
"""Start-up: from exec to the page's first script running, for zorvviewer (its document becoming
interactive, which is no earlier) against a bare WebKitGTK program of our own whose inline page
reports the moment its script runs, in the same run.

Usage: bench/startup.py [runs]   (after `cmake --build build --target bench_startup_bare`)
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 9
REPORT = "const n = performance.getEntriesByType('navigation')[0]; await log(performance.timeOrigin + n.domInteractive);"


def zorv_once():
    started = time.time() * 1000
    run = harness.run_page(REPORT, wait=2, timeout=30)
    return run.results[0] - started


def bare_once():
    env = harness.base_env()
    started = time.time() * 1000
    out = subprocess.run([os.path.join(harness.BUILD, "bench_startup_bare")], env=env, capture_output=True,
                         text=True, timeout=30)
    return float(out.stdout.split()[0]) - started


def main():
    harness.display()
    zorv_once(), bare_once()  # warm the page cache and the shared-library loader
    zorv = [zorv_once() for _ in range(RUNS)]
    bare = [bare_once() for _ in range(RUNS)]
    median, floor = statistics.median(zorv), statistics.median(bare)
    print(f"bench startup: ratio {median / floor:.2f} (median {median:.0f} ms, floor {floor:.0f} ms, {RUNS} runs)")


if __name__ == "__main__":
    main()
