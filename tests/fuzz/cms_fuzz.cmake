# Regression run of the CMS message fuzz seeds (OpenSSL and osslsigncode output, timestamp
# tokens and replies) with the ordinary compiler (included by tests/CMakeLists.txt).
add_executable(cms_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/cms_fuzz.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_include_directories(cms_fuzz_regression PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(cms_fuzz_regression PRIVATE tessary)
add_test(NAME CmsFuzzSeeds COMMAND cms_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/cms_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/cms)
