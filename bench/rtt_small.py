#!/usr/bin/env python3
"""Round trip of a small command: launch_file called 10,000 times in a row, against
package_family, which decodes nothing and answers null, through the same channel in the same run.

The page's clock is too coarse for one call, so each round times 10,000 calls and takes their
mean; the figure is the median over the rounds. Usage: bench/rtt_small.py [rounds]
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("ZORV_BUILD", os.path.join(HERE, "..", "build"))
import harness  # noqa: E402

CALLS = 10000


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    script = f"""
        const round = async (name) => {{
          const started = performance.now();
          for (let i = 0; i < {CALLS}; i++) await zorvNative.invoke(name, {{}});
          return (performance.now() - started) / {CALLS};
        }};
        const out = {{subject: [], floor: []}};
        await round('package_family');
        for (let r = 0; r < {rounds}; r++) {{
          out.floor.push(await round('package_family'));
          out.subject.push(await round('launch_file'));
        }}
        await log(out);
    """
    run = harness.run_page(script, timeout=600)
    if not run.results or "error" in run.results[0]:
        sys.exit(f"the page did not report: {run.results!r}\n{run.stderr[-2000:]}")
    subject = statistics.median(run.results[0]["subject"])
    floor = statistics.median(run.results[0]["floor"])
    print(f"bench rtt-small: ratio {subject / floor:.2f} (median {subject:.3f} ms, floor {floor:.3f} ms, {rounds} runs)")


if __name__ == "__main__":
    main()
