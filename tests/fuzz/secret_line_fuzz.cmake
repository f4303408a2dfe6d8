# Regression run of the password-line fuzz seeds with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(secret_line_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/secret_line_fuzz.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(secret_line_fuzz_regression PRIVATE tessary)
add_test(NAME SecretLineFuzzSeeds
         COMMAND secret_line_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/secret_line_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/secret_line)
