#!/usr/bin/env python3
"""open_file of a 64 MiB head and of a 512 MiB whole file, from the page cache, until the page
holds the ArrayBuffer; the floor is read() of the same bytes into fresh memory, in the same run.
Each floor read happens right after the page's read of the same figure, while the page waits, so
both see the same load on the machine.

Usage: bench/bytes_reply.py [runs]   (ZORV_BUILD names the build folder, default build/)
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
os.environ.setdefault("ZORV_BUILD", os.path.join(HERE, "..", "build"))
import harness  # noqa: E402

MiB = 1 << 20
FIGURES = [("bytes-64MiB", 64 * MiB, True), ("bytes-512MiB", 512 * MiB, False)]


def make_file(folder):
    path = os.path.join(folder, "big.bin")
    block = os.urandom(MiB)
    with open(path, "wb") as f:
        for _ in range(512):
            f.write(block)
    return path


def floor_ms(path, size):
    started = time.perf_counter()
    with open(path, "rb", buffering=0) as f:
        data = f.read(size)
    elapsed = (time.perf_counter() - started) * 1000
    assert len(data) == size
    return elapsed


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    folder = harness.scratch("bench-bytes")
    path = make_file(folder)
    for _ in range(2):
        floor_ms(path, 512 * MiB)  # into the page cache
    figures = [{"name": name, "limit": size if head else None, "size": size} for name, size, head in FIGURES]
    script = f"""
        const path = {json.dumps(path)};
        await zorvNative.invoke('choose_file', {{path, limit: 0}});
        for (const figure of {json.dumps(figures)}) {{
          const args = figure.limit === null ? {{path}} : {{path, limit: figure.limit}};
          for (let i = 0; i < {runs}; i++) {{
            const started = performance.now();
            let reply = await zorvNative.invoke('open_file', args);
            const elapsed = performance.now() - started;
            if (reply.byteLength < figure.size) throw new Error('short reply ' + reply.byteLength);
            reply = null;
            await log({{name: figure.name, ms: elapsed}});
            await sleep(3 * elapsed + 300);
          }}
        }}
    """
    floors = {name: [] for name, _, _ in FIGURES}
    sizes = {name: size for name, size, _ in FIGURES}

    def measure_floor(value, proc):
        if isinstance(value, dict) and "ms" in value:
            floors[value["name"]].append(floor_ms(path, sizes[value["name"]]))

    run = harness.run_page(script, timeout=900, on_result=measure_floor)
    if not run.done or any("error" in value for value in run.results):
        sys.exit(f"the page did not report: {run.results!r}\n{run.stderr[-2000:]}")
    for name, size, _ in FIGURES:
        subject = statistics.median(value["ms"] for value in run.results if value["name"] == name)
        floor = statistics.median(floors[name])
        print(f"bench {name}: ratio {subject / floor:.2f} (median {subject:.1f} ms, floor {floor:.1f} ms, {runs} runs)")


if __name__ == "__main__":
    main()
