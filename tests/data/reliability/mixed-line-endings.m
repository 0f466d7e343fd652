Vertex 1  0 0 0
Vertex 2  1 0 0Vertex 3  0 1 0
Vertex 4  1 1 1 {normal=(0 0 1)}
Face 1  1 2 3Face 2  2 3 4
