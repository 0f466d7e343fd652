# Tetrahedron with sparse vertex ids, as some mesh tools renumber them 
# (faces name the ids, not the order)  
# 
Vertex 3  0.1 0.1 0.1
Vertex 10  0.9 0.1 0.1
Vertex 11  0.1 0.9 0.1
Vertex 40  0.1 0.1 0.9
Edge 3 10 {sharp}
Edge 10 11 {sharp}
Face 5  3 11 10
Face 9  3 10 40
Face 12  3 40 11
Face 13  10 11 40
