# Small closed mesh without any vertex attributes and with negative,
# small coordinates (a triangular prism).
Vertex 1  -0.09 -0.02 -0.05
Vertex 2  0.19 -0.02 -0.05
Vertex 3  0.05 0.12 -0.05
Vertex 4  -0.09 -0.02 0.06
Vertex 5  0.19 -0.02 0.06
Vertex 6  0.05 0.12 0.06
Face 1  1 3 2
Face 2  4 5 6
Face 3  1 2 5
Face 4  1 5 4
Face 5  2 3 6
Face 6  2 6 5
Face 7  3 1 4
Face 8  3 4 6
