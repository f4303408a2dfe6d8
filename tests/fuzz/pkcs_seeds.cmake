# Regression run of the PFX / PKCS#7 / certificate fuzz seeds through the replay main, built
# with the ordinary compiler as part of the test build.
add_executable(pkcs_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/pkcs_fuzz.cpp)
target_compile_definitions(pkcs_fuzz_replay PRIVATE TESSARY_FUZZ_REPLAY)
target_link_libraries(pkcs_fuzz_replay PRIVATE tessary)
file(GLOB PKCS_FUZZ_SEEDS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pkcs_seeds/*)
add_test(NAME pkcs_fuzz_seeds COMMAND pkcs_fuzz_replay ${PKCS_FUZZ_SEEDS})
