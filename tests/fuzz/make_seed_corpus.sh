#!/usr/bin/env bash
# Writes the seed corpus of the mesh loader fuzzer into DIR: the sample meshes
# under Models/ and small files, well formed and malformed, that reach each
# branch of the reader. Nothing here is copied from elsewhere.
#   tests/fuzz/make_seed_corpus.sh DIR
set -euo pipefail
out=${1:?usage: make_seed_corpus.sh DIR}
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$out"

# The sample meshes the project generates; of a large one its first 64 KiB up to
# the last whole line (the fuzzer works on inputs of at most -max_len bytes).
shopt -s nullglob
for m in "$root"/Models/*.m; do
  if (( $(stat -c %s "$m") <= 65536 )); then
    cp "$m" "$out/model-$(basename "$m")"
  else
    head -c 65536 "$m" | sed '$d' >"$out/model-$(basename "$m")"
  fi
done

seed() { printf "$2" >"$out/$1"; }

cube='Vertex 1  0 0 0 {normal=(0 0 -1)}\nVertex 2  1 0 0 {normal=(0 0 -1)}\nVertex 3  1 1 0 {normal=(0 0 -1)}\nVertex 4  0 1 0 {normal=(0 0 -1)}\n'
cube+='Vertex 5  0 0 1 {normal=(0 0 1)}\nVertex 6  1 0 1 {normal=(0 0 1)}\nVertex 7  1 1 1 {normal=(0 0 1)}\nVertex 8  0 1 1 {normal=(0 0 1)}\n'
faces='Face 1  1 3 2\nFace 2  1 4 3\nFace 3  5 6 7\nFace 4  5 7 8\nFace 5  1 2 6\nFace 6  1 6 5\n'
faces+='Face 7  4 8 7\nFace 8  4 7 3\nFace 9  1 5 8\nFace 10  1 8 4\nFace 11  2 3 7\nFace 12  2 7 6\n'
seed cube.m "$cube$faces"
printf "$cube$faces" | sed 's/$/\r/' >"$out/cube-crlf.m"
printf "$cube$faces" | tr '\n' '\r' >"$out/cube-cr-only.m"
seed no-final-newline.m 'Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\nFace 1  1 2 3'
seed comments.m '# comment\n\n   \nEdge 1 2 {sharp}\nVertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\nFace 1  1 2 3\n'
seed negative.m 'Vertex 1  -1 -1 -1\nVertex 2  1 -1 -1\nVertex 3  -1 1 1\nFace 1  1 2 3\n'
seed all-negative.m 'Vertex 1  -3 -2 -1\nVertex 2  -2 -3 -1\nVertex 3  -1 -1 -3\nVertex 4  nan 0 0\nFace 1  1 2 3\nFace 2  1 2 4\n'
seed sparse-ids.m 'Vertex 10  0 0 0\nVertex 20  1 0 0\nVertex 30  0 1 0\nFace 1  10 20 30\n'
seed order-ids.m 'Vertex 10  0 0 0\nVertex 20  1 0 0\nVertex 30  0 1 0\nFace 1  1 2 3\n'
seed duplicate-ids.m 'Vertex 1  0 0 0\nVertex 1  1 0 0\nVertex 2  0 1 0\nFace 1  1 2 3\n'
seed quads.m 'Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  1 1 0\nVertex 4  0 1 0\nVertex 5  0 2 0\nFace 1  1 2 3 4\nFace 2  1 2 3 4 5 {rgb=(1 0 0)}\nFace 3  1 2 3 0.5\nFace 4  1 2 3 4 5x 2\n'
seed attributes.m 'Vertex 1  0 0 0 {wid=12 normal=(0 0 1) uv=(0 1)}\nVertex 2  1 0 0 {{uv=(-0.20.4) normal=(0 0 1)}}\nVertex 3  0 1 0 {normal=(0 0 1}\nFace 1  1 2 3\n'
seed corners.m 'Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\nFace 1  1 2 3\nCorner 1 1 {normal=(0 0 1)}\nCorner 2 1 {normal=(0 1 0)}\n'
seed bad-numbers.m 'Vertex 1  nan 0 0\nVertex 2  inf -inf 0\nVertex 3  1e39 -1e39 1e-50\nVertex 4  0x1p3 1e 1.\nVertex 5\nVertex 6  1 2\nVertex 7  1 2 3 4 5\nVertices 3\nvertex 8 0 0 0\nFace 1  1 2 3\n'
seed bad-faces.m 'Vertex 1  0 0 0\nVertex 2  1 0 0\nVertex 3  0 1 0\nFace 1  0 1 2\nFace 2  -1 2 3\nFace 3  1 2 4\nFace 4  1 2\nFace 5\nFace 6  4294967296 1 2\nFace 7  1 1 1\nFace 8  a b c\nFace 9  1 2 3\n'
seed faces-only.m 'Face 1  1 2 3\nFace 2  1 2 3\n'
seed vertices-only.m 'Vertex 1  0 0 0\nVertex 2  5 5 5\n'
seed blanks.m 'Vertex\t1\t\t0\t0\t0\t{normal=(0\t0\t1)}\nVertex1 1 0 0\nVertex 3  +0 +1 -0 {normal=( 0 0 1 )}\nFace1 1 2 3\nFace 2 1   2\t3\n'
seed nul.m 'Vertex 1  0 0 0\nVertex 2  1\0000 0\nVertex 3  0 1 0\nFace 1  1 2 3\n'
seed empty.m ''
seed one-newline.m '\n'
# A line longer than any fixed buffer, then a face that must still be read.
{ printf 'Vertex 1  0 0 0 {normal=(0 0 1) pad='; head -c 300 /dev/zero | tr '\0' 'x'; printf '}\n';
  printf 'Vertex 2  1 0 0\nVertex 3  0 1 0\nFace 1  1 2 3\n'; } >"$out/long-line.m"
# A line of exactly 99 and one of exactly 100 characters before the line feed.
{ printf 'Vertex 1  0 0 0 {'; head -c 82 /dev/zero | tr '\0' 'y'; printf '\n';
  printf 'Vertex 2  1 0 0 {'; head -c 83 /dev/zero | tr '\0' 'y'; printf '\n';
  printf 'Vertex 3  0 1 0\nFace 1  1 2 3\n'; } >"$out/line-99-100.m"
