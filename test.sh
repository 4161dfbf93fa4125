#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite in build/.
# Usage: ./test.sh [cmake options...]   (.ci/run adds -DPLENMOOR_BENCH=ON -DPLENMOOR_WERROR=ON)
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh" "$root/build" -DBUILD_TESTING=ON "$@"
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)"
