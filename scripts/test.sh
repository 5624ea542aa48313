#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the whole GoogleTest suite (unit and integration) in the debug build;
#   2. the unit tests again under AddressSanitizer and UBSan;
#   3. the fuzz targets for a short while each (clang, libFuzzer);
#   4. the browser tests of the page in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-e2e.sh

jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs" --timeout 300

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target unit_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs" --timeout 300

bash scripts/fuzz.sh "${FUZZ_SECONDS:-15}"

bash scripts/test-e2e.sh
