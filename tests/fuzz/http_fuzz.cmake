# Regression run of the HTTP response-reader fuzz seeds with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(http_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/http_fuzz.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(http_fuzz_regression PRIVATE tessary)
add_test(NAME HttpFuzzSeeds COMMAND http_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/http_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/http)
