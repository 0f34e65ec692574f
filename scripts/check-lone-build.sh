#!/usr/bin/env bash
# What a packager or anyone outside the team meets: the repository's files
# alone (no ../shared beside them), configured with CMake's defaults (no
# tests, no benchmarks, warnings not errors) and built in Release. The
# three programs must come out of it.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git ls-files -z | xargs -0 cp --parents -t "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$work/configure.log"
cmake --build "$work/build" -j "$(nproc)" > "$work/build.log" || { tail -40 "$work/build.log"; exit 1; }
for program in ostrel jet ostrel-import; do
  [ -x "$work/build/bin/$program" ] || { echo "lone build: $program was not built"; exit 1; }
done
"$work/build/bin/jet" tables "$work/build/generated/ostrel.mdb" > /dev/null
echo "lone build: a Release build of the repository alone makes ostrel, jet and ostrel-import"
