#!/bin/sh
# Packs a generated tree of the page's shape (1,108 files, 25.4 MB) with zorvpack and, in the same
# run, compresses the same files one by one with the brotli command at the same quality: the floor
# a sequential build step would take.
#
#   bench/pack_page.sh [BUILD_DIR]      (runs: BENCH_RUNS, default 3)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/page_tree.py" "$work/page"
files=$(find "$work/page" -type f | wc -l)
bytes=$(find "$work/page" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "tree: $files files, $bytes bytes"

now() { date +%s.%N; }
pack_times=""
floor_times=""
i=0
while [ "$i" -lt "$runs" ]; do
    rm -rf "$work/out"
    start=$(now)
    "$build/zorvpack" --root "$work/page" --icon "$here/../icons/linux/32x32.png" --out "$work/out/assets.cpp"
    pack=$(echo "$(now) - $start" | bc)
    start=$(now)
    find "$work/page" -type f -print0 | xargs -0 -n 1 sh -c 'brotli -q 11 -c "$0" > /dev/null'
    floor=$(echo "$(now) - $start" | bc)
    echo "run $((i + 1)): zorvpack $pack s, brotli one by one $floor s"
    pack_times="$pack_times $pack"
    floor_times="$floor_times $floor"
    i=$((i + 1))
done

stored=$(stat -c %s "$work/out/assets.bin")
start=$(now)
c++ -std=c++20 -O2 -fPIC -I"$here/../src/framework/platform" -c "$work/out/assets.cpp" -o "$work/out/assets.o"
echo "stored: $stored bytes; compiling the generated table took $(echo "$(now) - $start" | bc) s"

python3 - "$runs" "$pack_times" "$floor_times" <<'PY'
import statistics, sys
runs = int(sys.argv[1])
pack = statistics.median(float(t) for t in sys.argv[2].split())
floor = statistics.median(float(t) for t in sys.argv[3].split())
print(f"bench pack-page: ratio {pack / floor:.3f} (median {pack:.2f} s, floor {floor:.2f} s, {runs} runs)")
PY
