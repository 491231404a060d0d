#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it:  bash scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/deps.sh run
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DVNA_BUILD_BENCH=OFF >/dev/null
cmake --build build/app --target varnule-audio -j "$(nproc)"
exec build/app/src/app/varnule-audio "$@"
