# Regression run of the EC point, signature and key fuzz seeds through the replay main, built
# with the ordinary compiler as part of the test build.
add_executable(ec_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/ec_fuzz.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_include_directories(ec_fuzz_regression PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ec_fuzz_regression PRIVATE tessary)
add_test(NAME EcFuzzSeeds COMMAND ec_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/ec_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/ec)
