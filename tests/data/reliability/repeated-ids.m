Vertex 5  0 0 0
Vertex 5  1 0 0
Vertex 9  0 1 0
Face 1  5 9 5
Face 2  1 2 3
Face 3  2147483647 1 2
Corner 1 1 {normal=(0 0 1)}
Corner 99 1 {normal=(0 0 1)}
