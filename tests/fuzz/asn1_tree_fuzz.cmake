# Regression run of the tag-tree fuzz seeds and corpus with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(asn1_tree_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/asn1_tree_fuzz.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(asn1_tree_fuzz_regression PRIVATE tessary)
add_test(NAME Asn1TreeFuzzSeeds
         COMMAND asn1_tree_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/asn1_tree_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/asn1_tree)
