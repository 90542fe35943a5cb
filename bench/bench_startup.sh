#!/usr/bin/env bash
# Start-up benchmark of the runtime against Debian's wish (see bench_startup.py), on the
# caller's X display or a private Xvfb.
# usage: bench/bench_startup.sh [BUILD] [--runs N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec "$here/../tests/with-display" python3 "$here/bench_startup.py" "$build/quillbox" "$@"
