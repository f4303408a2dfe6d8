# Regression run of the token-road fuzz seeds and corpus (PKCS#11 URIs, certificate files) with the
# ordinary compiler (included by tests/CMakeLists.txt).
add_executable(pkcs11_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pkcs11_fuzz.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(pkcs11_fuzz_regression PRIVATE tessary)
add_test(NAME Pkcs11FuzzSeeds
         COMMAND pkcs11_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/pkcs11_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/pkcs11)
