#!/usr/bin/env bash
# Runs the tool on its demo data tree and says what each run did.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/$build/bin/KelvaneD"
demo="$root/demo"
mkdir -p "$demo/Temp"
cd "$demo" || exit 1

run() {
  echo "== KelvaneD $*"
  "$tool" "$@" </dev/null
  echo "== exit code $?"
}

run
