#!/usr/bin/env bash
# Archive filesystem benchmark (see bench_zvfs_small.py), on the caller's X display or a
# private Xvfb.
# usage: bench/bench_zvfs_mount.sh [BUILD] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec "$here/../tests/with-display" python3 "$here/bench_zvfs_small.py" "$build" "$@"
