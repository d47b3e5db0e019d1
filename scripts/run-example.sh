#!/usr/bin/env bash
# Installs what is missing, builds the worker and feeds it the sample request,
# showing what it printed and its exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target ZqTSAddinStub
echo "--- ZqTSAddinStub < examples/request.txt"
set +e
build/nonreleased/zqtsaddin/zqtsaddinstub/ZqTSAddinStub < examples/request.txt
code=$?
set -e
echo "--- exit code: $code"
