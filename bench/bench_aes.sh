#!/usr/bin/env bash
# AES cost benchmark (see bench_aes.py).
# usage: bench/bench_aes.sh [BUILD] [--runs N] [--corpus DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec python3 "$here/bench_aes.py" "$build" "$@"
