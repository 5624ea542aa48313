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
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "mean"}
pairs = [("BM_RenderClientConfig", "BM_WriteSameBytes", "render / writing the same bytes"),
         ("BM_UiState", "BM_UiConstantSameSize", "state poll / constant reply of the same size")]
for a, b, label in pairs:
    if a in rows and b in rows:
        print(f"{label}: {rows[a] / rows[b]:.2f}x the time, {rows[b] / rows[a]:.2f}x the throughput")
PY
