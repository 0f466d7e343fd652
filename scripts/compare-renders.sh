#!/usr/bin/env bash
# Renders the sample meshes (Models/*.m) with two builds of meshtrace-render and compares
# the float images byte for byte: both ray-traced modes, with navigation and material
# options, one and several threads. For refactors that must not change a result.
#   scripts/compare-renders.sh BASE_RENDER NEW_RENDER [MODELS_DIR]
# Prints one line per case and "N passed, N failed"; exits 1 on any difference.
set -u
base=$1 new=$2 models=${3:-"$(dirname "$0")/../Models"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cases=(
  "default|"
  "navigated|--world-rotate 25,-40 --world-translate 0.3,-0.2,-0.5 --world-scale 0.2 --mesh-rotate -30,15 --mesh-translate 0.1,0.2,0.05"
  "materials|--plane 0.3,0.4,1.2,10 --object 0.7,0.1,1.8,30 --depth 7"
  "limits|--bih-depth 6 --leaf-size 1 -W 150 -H 110 --threads 3 --mesh-rotate 60,10"
)
passed=0 failed=0
for mesh in "$models"/*.m; do
  for mode in brute bih; do
    for c in "${cases[@]}"; do
      name=${c%%|*} opts=${c#*|}
      tag="$(basename "$mesh" .m)-$mode-$name"
      # shellcheck disable=SC2086
      "$base" "$mesh" -m "$mode" $opts -o "$out/$tag-a.png" --pfm "$out/$tag-a.pfm" >"$out/$tag-a.txt" 2>&1
      # shellcheck disable=SC2086
      "$new" "$mesh" -m "$mode" $opts -o "$out/$tag-b.png" --pfm "$out/$tag-b.pfm" >"$out/$tag-b.txt" 2>&1
      # The console lines without the timings must match too.
      if cmp -s "$out/$tag-a.pfm" "$out/$tag-b.pfm" && cmp -s "$out/$tag-a.png" "$out/$tag-b.png" &&
         diff -q <(sed 's/[0-9.e+-]* miliseconds/T/' "$out/$tag-a.txt") \
                 <(sed 's/[0-9.e+-]* miliseconds/T/' "$out/$tag-b.txt") >/dev/null; then
        echo "same      $tag ($(stat -c %s "$out/$tag-a.pfm") bytes)"
        passed=$((passed + 1))
      else
        echo "DIFFERENT $tag"
        failed=$((failed + 1))
      fi
    done
  done
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
