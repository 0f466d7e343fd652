# The `.m` mesh reader: pure C++, no OpenGL (CTavModel uploads what it reads).
add_library(meshtrace_loader STATIC ${CMAKE_CURRENT_SOURCE_DIR}/mesh_loader.cpp)
target_include_directories(meshtrace_loader PUBLIC ${CMAKE_SOURCE_DIR})
