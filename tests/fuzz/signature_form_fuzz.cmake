# Regression run of the seeds of the reader of signatures made elsewhere through the replay
# main, built with the ordinary compiler as part of the test build.
add_executable(signature_form_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/signature_form_fuzz.cpp
                                              ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_include_directories(signature_form_fuzz_regression PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(signature_form_fuzz_regression PRIVATE tessary)
add_test(NAME SignatureFormFuzzSeeds
         COMMAND signature_form_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/signature_form_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/signature_form)
