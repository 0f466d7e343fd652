# meshtrace_import: OBJ, PLY, STL, OFF and glTF files through assimp, and the
# one entry that reads any mesh file by its extension. No OpenGL.
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET GLOBAL assimp)
add_library(meshtrace_import STATIC ${CMAKE_CURRENT_LIST_DIR}/mesh_import.cpp ${CMAKE_CURRENT_LIST_DIR}/ply_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/off_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/obj_reader.cpp)
target_include_directories(meshtrace_import PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(meshtrace_import PUBLIC meshtrace_loader PkgConfig::ASSIMP)
