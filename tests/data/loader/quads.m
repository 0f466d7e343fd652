Vertex 1  -1 -1 1
Vertex 2  1 -1 1
Vertex 3  1 1 1
Vertex 4  -1 1 1
Vertex 5  -1 -1 -1
Vertex 6  -1 1 -1
Vertex 7  1 1 -1
Vertex 8  1 -1 -1
Face 1  1 2 3 4
Face 2  5 6 7 8
Face 3  1 4 6 5
Face 4  2 8 7 3
Face 5  4 3 7 6
Face 6  1 5 8 2
