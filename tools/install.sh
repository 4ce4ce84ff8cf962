#!/usr/bin/env bash
# Sets up the machine, builds K-Vessik.vst3 (Release) and installs it into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only what is installed (the bundle, its web view helper inside) and the kvhost tool:
# the tests and benchmarks are built by tools/test.sh.
cmake --build build --parallel "$(nproc)" --target KVessik_VST3 kvhost
cmake --install build
echo "Installed: ${HOME}/.vst3/K-Vessik.vst3"
