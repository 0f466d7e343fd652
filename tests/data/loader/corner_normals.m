# Octahedron: some vertices carry their own normal, the others per-corner
# normals on Corner lines; faces carry colours; face ids are not sequential.
Vertex 1  1 0 0 {normal=(1 0 0)}
Vertex 2  -1 0 0
Vertex 3  0 1 0 {normal=(0 1 0)}
Vertex 4  0 -1 0
Vertex 5  0 0 1 {normal=(0 0 1)}
Vertex 6  0 0 -1
Face 3  1 3 5 {rgb=(1 0 0)}
Face 4  3 2 5 {rgb=(0 1 0)}
Face 8  2 4 5 {rgb=(0 0 1)}
Face 9  4 1 5 {rgb=(1 1 0)}
Face 11  3 1 6 {rgb=(1 0 1)}
Face 12  2 3 6 {rgb=(0 1 1)}
Face 14  4 2 6 {rgb=(1 1 1)}
Face 20  1 4 6 {rgb=(0.5 0.5 0.5)}
Corner 2 4 {normal=(-0.9 0.3 0.3)}
Corner 2 8 {normal=(-0.9 -0.3 0.3)}
Corner 2 12 {normal=(-0.9 0.3 -0.3)}
Corner 2 14 {normal=(-0.9 -0.3 -0.3)}
Corner 4 8 {normal=(0 -1 0)}
Corner 6 11 {normal=(0 0 -1)}
