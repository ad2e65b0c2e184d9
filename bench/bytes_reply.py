#!/usr/bin/env python3
"""open_file of a 64 MiB head and of a 512 MiB whole file, from the page cache, until the page
holds the ArrayBuffer; the floor is read() of the same bytes into fresh memory, in the same run.
Each floor read happens right after the page's read of the same figure, while the page waits, so
both see the same load on the machine. The page's channel fills the buffer from several threads,
so bytes-512MiB-parallel sets the same page figure against parallel pread into fresh memory with
the same thread count. bytes-512MiB-memory is the web process's peak resident growth during one
512 MiB reply in a fresh program, over the reply's size.

Usage: bench/bytes_reply.py [runs]   (ZORV_BUILD names the build folder, default build/)
"""
import concurrent.futures
import json
import mmap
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
THREADS = 4  # the channel's fill threads (src/framework/wire/wire.h)
MEMORY_RUNS = 3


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


def parallel_floor_ms(path, size, pool):
    """pread of `size` bytes into fresh memory, THREADS disjoint slices at once."""
    started = time.perf_counter()
    # An anonymous mapping is fresh memory as malloc gives it: bytearray() would write every page first.
    buffer = mmap.mmap(-1, size)
    view = memoryview(buffer)
    step = size // THREADS
    fd = os.open(path, os.O_RDONLY)

    def read(index):
        start = index * step
        end = size if index == THREADS - 1 else start + step
        while start < end:
            n = os.preadv(fd, [view[start:end]], start)
            assert n > 0
            start += n

    try:
        list(pool.map(read, range(THREADS)))
    finally:
        os.close(fd)
    elapsed = (time.perf_counter() - started) * 1000
    view.release()
    buffer.close()
    return elapsed


def web_process(ui_pid):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == ui_pid and name.startswith("WebKitWebProces"):
            return int(entry)
    return None


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def memory_ratio(path, size):
    """One 512 MiB reply in a fresh program: growth of the web process's peak resident size from
    just before the call, over the reply's size."""
    before = {}
    script = f"""
        const path = {json.dumps(path)};
        await zorvNative.invoke('choose_file', {{path, limit: 0}});
        await sleep(500);
        await log('before');
        await sleep(500);
        let reply = await zorvNative.invoke('open_file', {{path}});
        const bytes = reply.byteLength;
        await log({{bytes}});
        await sleep(500);
        await log('after');
        await sleep(500);
    """

    def on_result(value, proc):
        pid = before.get("pid") or web_process(proc.pid)
        if pid is None:
            return
        before["pid"] = pid
        if value == "before":
            before["rss"] = status_kib(pid, "VmRSS")
        elif value == "after":
            before["peak"] = status_kib(pid, "VmHWM")

    run = harness.run_page(script, timeout=120, on_result=on_result)
    if not run.done or "peak" not in before:
        sys.exit(f"the memory run did not report: {run.results!r}\n{run.stderr[-2000:]}")
    return (before["peak"] - before["rss"]) * 1024 / size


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
    parallel_floors = []
    sizes = {name: size for name, size, _ in FIGURES}
    pool = concurrent.futures.ThreadPoolExecutor(THREADS)

    def measure_floor(value, proc):
        if isinstance(value, dict) and "ms" in value:
            floors[value["name"]].append(floor_ms(path, sizes[value["name"]]))
            if value["name"] == "bytes-512MiB":
                parallel_floors.append(parallel_floor_ms(path, sizes[value["name"]], pool))

    run = harness.run_page(script, timeout=900, on_result=measure_floor)
    if not run.done or any("error" in value for value in run.results):
        sys.exit(f"the page did not report: {run.results!r}\n{run.stderr[-2000:]}")
    for name, size, _ in FIGURES:
        subject = statistics.median(value["ms"] for value in run.results if value["name"] == name)
        floor = statistics.median(floors[name])
        print(f"bench {name}: ratio {subject / floor:.2f} (median {subject:.1f} ms, floor {floor:.1f} ms, {runs} runs)")
    subject = statistics.median(value["ms"] for value in run.results if value["name"] == "bytes-512MiB")
    floor = statistics.median(parallel_floors)
    print(f"bench bytes-512MiB-parallel: ratio {subject / floor:.2f} (median {subject:.1f} ms, "
          f"floor {floor:.1f} ms with {THREADS} threads, {runs} runs)")
    ratios = [memory_ratio(path, 512 * MiB) for _ in range(MEMORY_RUNS)]
    growth = statistics.median(ratios) * 512
    print(f"bench bytes-512MiB-memory: ratio {growth / 512:.2f} (median {growth:.1f} MiB, floor 512.0 MiB, "
          f"{MEMORY_RUNS} runs)")


if __name__ == "__main__":
    main()
