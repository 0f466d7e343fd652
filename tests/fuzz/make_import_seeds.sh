#!/usr/bin/env bash
# Seeds of the import fuzzer: small meshes of every format written by
# meshtrace-meshgen, each behind the byte that picks its format
# (mesh_import_fuzz.cpp: 0 ply, 1 obj, 2 stl, 3 off, 4 gltf, 5 glb), and a few
# cut-off and hand-made files.
#   tests/fuzz/make_import_seeds.sh MESHGEN OUT_DIR
set -euo pipefail
meshgen=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seed() { # seed NAME FORMAT_BYTE FILE
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } >"$out/$1"
}
n=0
for shape in cube torus soup; do
  for entry in "0 ply" "0 ply --ascii" "0 ply --no-normals" "1 obj" "1 obj --no-normals" "2 stl" "2 stl --ascii" \
              "3 off" "4 gltf" "5 glb"; do
    set -- $entry
    byte=$1 ext=$2
    shift 2
    "$meshgen" --shape "$shape" --faces 24 "$@" -o "$work/m.$ext" >/dev/null
    n=$((n + 1))
    seed "$shape-$n-$ext" "$byte" "$work/m.$ext"
    # The same file cut in the middle: a truncated body or header.
    size=$(stat -c %s "$work/m.$ext")
    head -c $((size / 2)) "$work/m.$ext" >"$work/cut"
    seed "$shape-$n-$ext-cut" "$byte" "$work/cut"
  done
done
printf 'ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty double x\nproperty double y\nproperty double z\nelement face 1\nproperty list uchar ushort vertex_indices\nend_header\n' >"$work/big"
head -c 72 /dev/zero >>"$work/big"
printf '\x03\x00\x00\x00\x01\x00\x02' >>"$work/big"
seed big-endian 0 "$work/big"
printf 'v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\nf -1 -2 -3\nl 1 2\np 3\no two\ng parts\nf 1 3 9\n' >"$work/obj"
seed obj-polygons-and-bad-indices 1 "$work/obj"
printf 'OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n3 0 1 9\n' >"$work/off"
seed off-quad-and-bad-index 3 "$work/off"
