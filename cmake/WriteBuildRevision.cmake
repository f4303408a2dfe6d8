# Writes the source file that tells the tools their version and source revision; run at every
# build (cmake -P) so that a commit between two builds shows. The file is rewritten only when
# its text changes, so an unchanged revision recompiles nothing.
#   -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... [-DGIVEN_REVISION=...] [-DGIT=...]
set(revision "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    set(revision "")
  else()
    # Tracked files that differ from the commit make the build something the commit is not.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changed ERROR_QUIET)
    if(NOT changed STREQUAL "")
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()
if(revision STREQUAL "")
  set(revision "${GIVEN_REVISION}")
endif()
if(revision STREQUAL "")
  set(revision "unknown")
endif()
# Only characters that need no escaping inside a C++ string literal.
string(REGEX REPLACE "[^A-Za-z0-9._+~:-]" "_" revision "${revision}")
set(text "// Written by cmake/WriteBuildRevision.cmake at build time; do not edit.
#include \"cli/product_info.h\"

namespace tessary {

const char* ProductVersion() { return \"${VERSION}\"; }
const char* SourceRevision() { return \"${revision}\"; }

}  // namespace tessary
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
