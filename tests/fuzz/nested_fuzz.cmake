# Regression run of the nested-signature fuzz seeds with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(nested_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/nested_fuzz.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(nested_fuzz_regression PRIVATE tessary)
add_test(NAME NestedFuzzSeeds
         COMMAND nested_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/nested_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/nested)
