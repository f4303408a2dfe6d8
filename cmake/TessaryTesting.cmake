# How the tests meet the tools they lean on (included by tests/CMakeLists.txt and the fixture
# files). A test whose tool is missing is registered all the same and reported by ctest as
# skipped, with the tool named, never as passed; scripts/ctest_skips.sh lists such tests after
# a run and fails the full test run on them.

# tessary_find_tool(VAR name...): the tool's path in VAR, and its first name in VAR_TOOL for
# messages. Tools are looked up on PATH only, as the tests run them: a tool hidden from PATH is
# missing.
function(tessary_find_tool var)
  find_program(${var} NAMES ${ARGN} NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
  list(GET ARGN 0 first)
  set(${var}_TOOL ${first} PARENT_SCOPE)
endfunction()

# A test that cannot run here: it prints why and ctest reports it as skipped. The message starts
# as the test helpers' own do (tests/support/oracle_tools.h).
function(tessary_add_skipped_test name why)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "missing oracle: ${why}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "missing oracle: ")
endfunction()

# tessary_add_test(NAME name NEEDS <tool variables...> COMMAND ...): add_test when every
# tool variable (set by tessary_find_tool) holds a path, else a skipped test naming the first
# one missing.
function(tessary_add_test)
  cmake_parse_arguments(T "" "NAME" "NEEDS;COMMAND" ${ARGN})
  foreach(tool ${T_NEEDS})
    if(NOT ${tool})
      tessary_add_skipped_test(${T_NAME} "${${tool}_TOOL} is not installed (not found on PATH)")
      return()
    endif()
  endforeach()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
endfunction()
