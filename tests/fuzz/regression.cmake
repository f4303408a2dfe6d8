# Replays of the fuzz seeds and the minimized corpora (tests/fuzz/corpus/NAME) through the
# ordinary build, one program and one test per target (included by tests/CMakeLists.txt).

# tessary_add_fuzz_regression(NAME TEST [SEEDS folder]): NAME_fuzz_regression, built from
# NAME_fuzz.cpp and the replay main, and the test TEST that runs it over the seeds (by default
# NAME_seeds) and the corpus.
function(tessary_add_fuzz_regression name test)
  cmake_parse_arguments(F "" "SEEDS" "" ${ARGN})
  if(NOT F_SEEDS)
    set(F_SEEDS ${name}_seeds)
  endif()
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  add_executable(${name}_fuzz_regression ${dir}/${name}_fuzz.cpp ${dir}/fuzz_regression_main.cpp)
  target_link_libraries(${name}_fuzz_regression PRIVATE tessary)
  add_test(NAME ${test} COMMAND ${name}_fuzz_regression ${dir}/${F_SEEDS} ${dir}/corpus/${name})
  set_tests_properties(${test} PROPERTIES LABELS fuzz)
endfunction()

# The tag tree; PFX, PKCS#8, PKCS#7 and certificates; signed messages, timestamp tokens and
# replies, countersignatures; timestamp messages and replies written by openssl; the HTTP
# response reader; PE images (mingw-built, signed, with crafted tables); the journals of failed
# final writes; signatures that must re-encode to the octets read (ours and osslsigncode's);
# PKCS#11 URIs and certificate files; EC points, signatures and keys; the password line of /pf;
# the list file of /fl; a file's signature taking a nested one (/as); the answers of signer
# commands (/xs, /di); installer packages (wixl's, signed by osslsigncode and by us); cabinets,
# script signature blocks and catalogs.
tessary_add_fuzz_regression(asn1_tree Asn1TreeFuzzSeeds)
tessary_add_fuzz_regression(pkcs pkcs_fuzz_seeds)
tessary_add_fuzz_regression(cms CmsFuzzSeeds)
tessary_add_fuzz_regression(tsp TspFuzzSeeds SEEDS tsp_fuzz_seeds)
tessary_add_fuzz_regression(http HttpFuzzSeeds)
tessary_add_fuzz_regression(pe PeFuzzSeeds)
tessary_add_fuzz_regression(journal JournalFuzzSeeds)
tessary_add_fuzz_regression(signature SignatureFuzzSeeds)
tessary_add_fuzz_regression(pkcs11 Pkcs11FuzzSeeds)
tessary_add_fuzz_regression(ec EcFuzzSeeds)
tessary_add_fuzz_regression(secret_line SecretLineFuzzSeeds)
tessary_add_fuzz_regression(file_list FileListFuzzSeeds)
tessary_add_fuzz_regression(nested NestedFuzzSeeds)
tessary_add_fuzz_regression(signature_form SignatureFormFuzzSeeds)
tessary_add_fuzz_regression(msi MsiFuzzSeeds)
tessary_add_fuzz_regression(cab CabFuzzSeeds)
tessary_add_fuzz_regression(script ScriptFuzzSeeds)
tessary_add_fuzz_regression(catalog CatalogFuzzSeeds)
