# Regression run of the PFX / PKCS#7 / certificate fuzz seeds and corpus with the ordinary
# compiler (included by tests/CMakeLists.txt).
add_executable(pkcs_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pkcs_fuzz.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(pkcs_fuzz_regression PRIVATE tessary)
add_test(NAME pkcs_fuzz_seeds
         COMMAND pkcs_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pkcs_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/pkcs)
