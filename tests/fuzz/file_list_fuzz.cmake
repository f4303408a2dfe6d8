# Regression run of the /fl list-file fuzz seeds with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(file_list_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/file_list_fuzz.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(file_list_fuzz_regression PRIVATE tessary)
add_test(NAME FileListFuzzSeeds
         COMMAND file_list_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/file_list_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/file_list)
