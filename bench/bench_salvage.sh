#!/usr/bin/env bash
# Salvage benchmark (see bench_salvage.py).
# usage: bench/bench_salvage.sh [BUILD] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec python3 "$here/bench_salvage.py" "$build" "$@"
