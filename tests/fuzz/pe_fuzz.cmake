# Regression run of the PE layer fuzz seeds (mingw-built images, signed, with crafted tables)
# with the ordinary compiler (included by tests/CMakeLists.txt).
add_executable(pe_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pe_fuzz.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_include_directories(pe_fuzz_regression PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(pe_fuzz_regression PRIVATE tessary)
add_test(NAME PeFuzzSeeds COMMAND pe_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pe_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/pe)
