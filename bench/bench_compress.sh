#!/usr/bin/env bash
# Entry compression benchmark (see bench_compress.py).
# usage: bench/bench_compress.sh [BUILD] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec python3 "$here/bench_compress.py" "$build" "$@"
