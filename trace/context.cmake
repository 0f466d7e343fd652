add_library(meshtrace_context STATIC ${CMAKE_CURRENT_LIST_DIR}/render_context.cpp)
target_include_directories(meshtrace_context PUBLIC ${CMAKE_SOURCE_DIR})
