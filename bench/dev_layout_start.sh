#!/usr/bin/env bash
# Whole-process start-up: the same small game in the development layout, with a compiler that
# has nothing to do (znasm without a source list), against the release layout (scripts packed,
# no compiler started). Both run one frame headless and exit. farm-bench times whole processes
# and pairs the runs (A B A B ...), so the ratio holds while the machine's speed drifts.
#   bench/dev_layout_start.sh [BUILD_DIR] [RUNS]
# A second comparison times the demo compiling its four scripts at each start.
set -euo pipefail
BUILD=$(realpath "${1:-build}")
RUNS=${2:-21}
HERE=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/zn-bench-start-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

printf 'config width=320 height=240\nSYSTEM_START:\n  WAIT frames=1\n' > "$WORK/main.zns"
"$BUILD/bin/znasm" -o "$WORK/stage" "$WORK/main.zns"
# Release: everything in the pack.
mkdir -p "$WORK/release"
"$BUILD/bin/znpack" create "$WORK/release/data.zpf" "$WORK/stage" >/dev/null
# Development: the compiled files loose, the compiler beside them with nothing to compile.
mkdir -p "$WORK/dev/system/DODud"
cp -r "$WORK/stage/znbin" "$WORK/dev/"
ln -s "$BUILD/bin/znasm" "$WORK/dev/system/DODud/DODud"
# The demo's folder (a development layout made by the build) and a copy without its source
# list: the difference is compiling the demo's four scripts at each start.
cp -r "$BUILD/games/demo" "$WORK/demo"
cp -r "$BUILD/games/demo" "$WORK/demo-compiled"
rm "$WORK/demo-compiled/system/DODud/sources.txt"

ENGINE="$BUILD/bin/zanove --headless --virtual-time --frames 1 --game"
for game in release dev; do
  $ENGINE "$WORK/$game" || { echo "dev_layout_start: $game does not start" >&2; exit 1; }
done
echo "== development layout, compiler with nothing to do (A) vs release layout (B)"
farm-bench -n "$RUNS" --vs "$ENGINE $WORK/release" -- $ENGINE "$WORK/dev"
echo "== the demo compiling its scripts at the start (A) vs from its compiled files (B)"
farm-bench -n "$RUNS" --vs "$ENGINE $WORK/demo-compiled" -- $ENGINE "$WORK/demo"
