#!/usr/bin/env bash
# Archiver cost per file on 8,000 and 200,000 small files (see bench_archiver_scale.py).
# usage: bench/bench_archiver_scale.sh [BUILD] [--runs N] [--scratch DIR] [--large N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec python3 "$here/bench_archiver_scale.py" "$build" "$@"
