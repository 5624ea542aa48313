#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while (seconds per
# target: first argument, default 20). A crash fails the script and leaves
# the input that caused it in build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_link fuzz_login_reply fuzz_store_file
mkdir -p build/fuzz/crashes
for target in fuzz_link fuzz_login_reply fuzz_store_file; do
  corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix=build/fuzz/crashes/ -print_final_stats=0 "$corpus" 2>build/fuzz/"$target".log \
    || { tail -40 build/fuzz/"$target".log; echo "$target: crash"; exit 1; }
  echo "$target: no crash ($(grep -c '' build/fuzz/"$target".log) log lines)"
done
