#!/usr/bin/env bash
# Generates the demo data tree and runs the tool's modes on it, saying what each run did.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/$build/bin/KelvaneD"
demo="$root/demo"
rm -rf "$demo"
"$root/$build/bin/MakeDemo" "$demo" || exit 1
cd "$demo" || exit 1
# The tool records its folder in the registry; the demo keeps that registry to itself.
export KELVANE_REGISTRY_DIR="$demo/Registry"

run() {
  echo "== KelvaneD $*"
  "$tool" "$@" </dev/null
  local code=$?
  echo
  echo "== exit code $code"
  return 0
}

echo "== 1. normal build: imports the scene and road files of Kelvane.cfg and saves demo.bsf"
run Kelvane.cfg
if [ -f demo.bsf ]; then
  echo "== 2. normal build again, over the saved scene: objects at the same places keep their ids"
  cp demo.bsf Vudur/Terrain/Scenes/demo.bsf
  run Kelvane.cfg
  echo "== 3. dump mode: loads the saved scene"
  run -dump demo.bsf
  echo "== 4. surface-parts mode: walks the terrain squares of the saved scene (one \".\" per square"
  echo "==    with objects, each row ended by its x) and merges the building footprints into demo.sup"
  run Kelvane.cfg -sup demo.bsf demo.sup
  [ -f demo.sup ] && echo "== demo.sup: $(stat -c %s demo.sup) bytes of footprints (houses, the tower, the bridge)"
  echo "== 5. height check: builds the scene in memory and marks objects floating more than 0.5 above"
  echo "==    the terrain in above.pl2 (the bridge); signs have no model and are reported as not checked"
  run Kelvane.cfg -check above.pl2 0.5
  echo "== 6. height check below: marks objects sunk more than 0.5 into the terrain in below.pl2 (the"
  echo "==    tower), each marker at its object's origin"
  run Kelvane.cfg -check below.pl2 -0.5 -showpos
  for f in above.pl2 below.pl2; do [ -f $f ] && echo "== $f: $(stat -c %s $f) bytes"; done
else
  echo "== no scene was saved: the second build, the dump mode and the surface-parts mode are left out"
fi
