#!/usr/bin/env python3
"""list-100k: list_dir of a folder of 100,000 files through the real program, until the page holds
the parsed Listing, against a plain readdir + lstat pass over the same folder in the same run.

Usage: bench/list_100k.py [RUNS]   (ZORV_BUILD names the build folder; default build/ beside bench/)
"""

import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get('ZORV_BUILD', os.path.join(SOURCE, 'build'))
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'e2e'))
os.environ.setdefault('ZORV_BUILD', BUILD)
os.environ.setdefault('ZORV_SOURCE', SOURCE)
import harness  # noqa: E402

FILES = 100_000


def make_folder():
    folder = tempfile.mkdtemp(prefix='zorv-bench-list-')
    words = ['report', 'Notes', 'photo', 'IMG_', 'data', 'Track ', 'scan', 'draft', 'übersicht', 'file']
    rng = random.Random(1)
    for i in range(FILES):
        name = f'{rng.choice(words)}{rng.randrange(100_000)}_{i}.txt'
        os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
    return folder


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    subprocess.run(['cmake', '--build', BUILD, '--target', 'zorvviewer', 'bench_list_100k'], check=True,
                   stdout=subprocess.DEVNULL)
    folder = make_folder()
    try:
        in_process = json.loads(subprocess.run([os.path.join(BUILD, 'bench_list_100k'), folder, str(runs)],
                                               check=True, capture_output=True, text=True).stdout)
        # One warm-up call, then the measured ones; each ends when the page holds the parsed value,
        # which the web process makes from the host's JSON text in one step.
        script = f'''
            const path = {json.dumps(folder)};
            const times = [];
            let count = 0;
            for (let i = 0; i <= {runs}; i++) {{
                const start = performance.now();
                const listing = await zorvNative.invoke('list_dir', {{path}});
                const took = performance.now() - start;
                count = listing.entries.length;
                if (i > 0)
                    times.push(took);
            }}
            await log({{times, count}});
        '''
        run = harness.run_page(script, timeout=600)
        if run.timed_out or not run.results:
            sys.exit('the page run failed:\n' + run.stderr[-2000:])
        page = run.results[0]
        if page['count'] != FILES:
            sys.exit(f"the listing held {page['count']} entries, not {FILES}")
        floor = statistics.median(in_process['floor'])
        listing = statistics.median(in_process['listing'])
        median = statistics.median(page['times'])
        print(f'in-process listing (read, sort, JSON text): median {listing:.1f} ms; '
              f"read and sorted into entries without the JSON: {statistics.median(in_process['read']):.1f} ms")
        print(f'channel and parse into the page value (page time less the in-process listing): '
              f'{median - listing:.1f} ms')
        print(f'bench list-100k-in-process: ratio {listing / floor:.2f} '
              f'(median {listing:.1f} ms, floor {floor:.1f} ms, {runs} runs)')
        print(f'bench list-100k: ratio {median / floor:.2f} (median {median:.1f} ms, floor {floor:.1f} ms, {runs} runs)')
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
