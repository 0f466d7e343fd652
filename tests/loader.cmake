# Tests of the mesh reader, its corpus of real files, the mesh generators and
# the loader benchmark's smoke run.

function(meshtrace_loader_test name labels)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    MESHTRACE_TEST_DATA_DIR="${MESHTRACE_TEST_DATA_DIR}"
    MESHTRACE_SHARED_CORPUS_DIR="${MESHTRACE_SHARED_CORPUS_DIR}"
    MESHTRACE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

meshtrace_loader_test(loader_test "core" meshtrace_loader)
meshtrace_loader_test(loader_corpus_test "core" meshtrace_loader)
meshtrace_loader_test(loader_shapes_test "core" meshtrace_loader meshtrace_shapes)
