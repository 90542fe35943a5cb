#!/usr/bin/env bash
# Start-up benchmark of the runtime against Debian's wish (see bench_startup.py), in an X server
# of its own started with -noreset, so that no run waits for the server to reset.
# usage: bench/bench_startup.sh [BUILD] [--rounds N] [--no-callgrind]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24 -nolisten tcp" \
    python3 "$here/bench_startup.py" "$build/quillbox" "$@"
