#!/usr/bin/env bash
# Archive creation benchmark (see bench_archiver_create.py).
# usage: bench/bench_archiver_create.sh [BUILD] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec python3 "$here/bench_archiver_create.py" "$build" "$@"
