#!/usr/bin/env bash
# Builds everything and runs every test through CTest.
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   the same suite built with ASan + UBSan in build-asan/
#   extra arguments after the option go to ctest (e.g. -R registry)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  shift
  dir=build-asan
  flags=(-DKEO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
cd "$dir"
ctest --output-on-failure -j "$jobs" "$@"
