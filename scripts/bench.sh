#!/usr/bin/env bash
# Builds and runs the benchmarks in a release build and prints each group's
# ratio to its baseline (measured side by side in the same run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVPNCLIENT_TESTS=ON
cmake --build build/bench -j "$(nproc)" --target vpnclient_bench
out=build/bench/bench.json
build/bench/tests/vpnclient_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
rows = {b["run_name"].removesuffix("/real_time"): b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "mean"}
# Time ratios: how much longer the work takes than its floor.
pairs = [("BM_RenderClientConfig", "BM_WriteSameBytes", "render / writing the same bytes")]
for a, b, label in pairs:
    if a in rows and b in rows:
        print(f"{label}: {rows[a]['real_time'] / rows[b]['real_time']:.2f}x")
# Throughput ratios over the same bytes: the work's rate as a share of its baseline's.
rates = [("BM_UpdateDownloadAndVerify", "BM_CurlDownload", "installer download + digest check / curl fetching the same file"),
         ("BM_Sha256File", "BM_OpenSslSha256", "file SHA-256 / OpenSSL SHA-256 in memory")]
for a, b, label in rates:
    if a in rows and b in rows:
        ra, rb = rows[a]["bytes_per_second"], rows[b]["bytes_per_second"]
        print(f"{label}: {ra / rb:.2f}x ({ra / 2**20:.0f} MiB/s vs {rb / 2**20:.0f} MiB/s)")
PY
