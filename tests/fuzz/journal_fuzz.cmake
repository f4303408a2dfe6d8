# Regression run of the journal reader's seeds (journals left by signing runs whose writes
# failed, and a torn one) and its corpus with the ordinary compiler (included by
# tests/CMakeLists.txt).
add_executable(journal_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/journal_fuzz.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/fuzz_regression_main.cpp)
target_link_libraries(journal_fuzz_regression PRIVATE tessary)
add_test(NAME JournalFuzzSeeds
         COMMAND journal_fuzz_regression ${CMAKE_CURRENT_LIST_DIR}/journal_seeds
                 ${CMAKE_CURRENT_LIST_DIR}/corpus/journal)
