# Regression run of the signature fuzz seeds and corpus (signatures written by the signer and by
# osslsigncode, with their timestamp tokens) with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(signature_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/signature_fuzz.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(signature_fuzz_regression PRIVATE tessary)
add_test(NAME SignatureFuzzSeeds
         COMMAND signature_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/signature_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/signature)
