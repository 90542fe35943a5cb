#!/usr/bin/env bash
# Loading ten of Debian's binary extensions from a wrapped application's archive against
# Debian's wish loading them from disk (see bench_load_extensions.py), in an X server of its
# own started with -noreset.
# usage: bench/bench_load_extensions.sh [BUILD] [--rounds N] [--no-callgrind]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24 -nolisten tcp" \
    python3 "$here/bench_load_extensions.py" "$build/quillbox" "$@"
