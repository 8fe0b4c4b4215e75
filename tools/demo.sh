#!/usr/bin/env bash
# Generates the demo data tree and runs the tool's modes on it, saying what each run did. The demo
# fails (exit code 1) when a run does not give what it expects: its exit code, its lines, its file.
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
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT

failures=0
fail() {
  echo "== FAILED: $*"
  failures=$((failures + 1))
}

# run CODE ARGS...: runs the tool and checks its exit code; its output stays in $out.
run() {
  local want=$1
  shift
  echo "== KelvaneD $*"
  "$tool" "$@" </dev/null | tee "$out"
  local code=${PIPESTATUS[0]}
  echo
  echo "== exit code $code"
  [ "$code" = "$want" ] || fail "KelvaneD $* ended with exit code $code, not $want"
}

# printed TEXT: the last run printed this line (or part of one).
printed() {
  grep -qF -- "$1" "$out" || fail "the run did not print \"$1\""
}

# holds FILE MAGIC [TEXT]: FILE was written, begins with MAGIC and, when given, holds TEXT.
holds() {
  if [ ! -s "$1" ]; then
    fail "$1 was not written"
  elif [ "$(head -c "${#2}" "$1")" != "$2" ]; then
    fail "$1 does not begin with \"$2\""
  elif [ $# -ge 3 ] && ! grep -qaF -- "$3" "$1"; then
    fail "$1 does not hold \"$3\""
  fi
}

echo "== 1. normal build: imports the scene and road files of Kelvane.cfg and saves demo.bsf"
run 0 Kelvane.cfg
printed "8 objects in scene"
printed "Ok!"
holds demo.bsf "bsf "
if [ -f demo.bsf ]; then
  echo "== 2. normal build again, over the saved scene: objects at the same places keep their ids"
  # Copied beside it and renamed into place: a run reading the scene never sees it half written.
  cp demo.bsf Vudur/Terrain/Scenes/.demo.bsf.new && mv -f Vudur/Terrain/Scenes/.demo.bsf.new Vudur/Terrain/Scenes/demo.bsf
  run 0 Kelvane.cfg
  printed "Fixed objects: 8"
  cmp -s demo.bsf Vudur/Terrain/Scenes/demo.bsf || fail "the second build did not write the same bytes"
  echo "== 3. dump mode: loads the saved scene"
  run 0 -dump demo.bsf
  echo "== 4. surface-parts mode: walks the terrain squares of the saved scene (one \".\" per square"
  echo "==    with objects, each row ended by its x) and merges the building footprints into demo.sup"
  run 1 Kelvane.cfg -sup demo.bsf demo.sup
  holds demo.sup "sup2"
  [ -f demo.sup ] && echo "== demo.sup: $(stat -c %s demo.sup) bytes of footprints (houses, the tower, the bridge)"
  echo "== 5. height check: builds the scene in memory and marks objects floating more than 0.5 above"
  echo "==    the terrain in above.pl2 (the bridge); signs have no model and are reported as not checked"
  run 1 Kelvane.cfg -check above.pl2 0.5
  printed "Errors: 1"
  holds above.pl2 "pl2 " "BRIDGE: plus"
  echo "== 6. height check below: marks objects sunk more than 0.5 into the terrain in below.pl2 (the"
  echo "==    tower), each marker at its object's origin"
  run 1 Kelvane.cfg -check below.pl2 -0.5 -showpos
  printed "Errors: 1"
  holds below.pl2 "pl2 " "TOWER: minus"
  for f in above.pl2 below.pl2; do [ -f $f ] && echo "== $f: $(stat -c %s $f) bytes"; done
else
  echo "== no scene was saved: the second build, the dump mode and the surface-parts mode are left out"
fi

if [ "$failures" -gt 0 ]; then
  echo "== the demo FAILED: $failures check(s) did not give what it expects"
  exit 1
fi
echo "== every run gave what the demo expects"
