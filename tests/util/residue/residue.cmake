# The freed-block watch for secrets: its own program, since it replaces the global operator new
# and delete (included by tests/CMakeLists.txt).
add_executable(secret_residue_tests ${CMAKE_CURRENT_LIST_DIR}/freed_secret_residue.cpp
                                    ${SUPPORT_SOURCES})
target_include_directories(secret_residue_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(secret_residue_tests PRIVATE tessary GTest::gtest GTest::gtest_main)
target_compile_definitions(secret_residue_tests PRIVATE ${TESSARY_TEST_DEFINITIONS})
gtest_discover_tests(secret_residue_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
