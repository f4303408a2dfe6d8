# Regression run of the timestamp fuzz seeds (tokens, replies and signed data written by
# openssl) with the ordinary compiler (included by tests/CMakeLists.txt).
add_executable(tsp_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/tsp_fuzz.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(tsp_fuzz_regression PRIVATE tessary)
add_test(NAME TspFuzzSeeds
         COMMAND tsp_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/tsp_fuzz_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/tsp)
