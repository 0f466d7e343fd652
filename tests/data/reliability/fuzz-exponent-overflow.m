Vertex 1  1e99999999999 0 0
Vertex 2  1 0 0
Vertex 3  0 1 -21e-4514748364
Face 1  1 2 3
