# The engine as one static library per layer, each linked to the layer on its left only, so that
# a call into a higher layer fails to link (included by CMakeLists.txt and tests/fuzz/).
#   util -> platform -> net -> asn1 -> crypto -> pki -> cms -> tsp -> authenticode -> cli
# A layer's sources are every .cpp below src/<layer>/, found anew at each build, so a new file
# needs no edit here.
set(TESSARY_LAYERS util platform net asn1 crypto pki cms tsp authenticode cli)

# tessary_layer_sources(LAYER VAR): the sources of LAYER in VAR, without the mains of the tools,
# TessaryInspect's commands (src/cli/examine/, built into that tool) and the other operating
# system's folder of the platform layer.
function(tessary_layer_sources layer var)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(layer STREQUAL "platform")
    if(WIN32)
      list(FILTER sources EXCLUDE REGEX "/src/platform/posix/")
    else()
      list(FILTER sources EXCLUDE REGEX "/src/platform/windows/")
    endif()
  elseif(layer STREQUAL "cli")
    list(FILTER sources EXCLUDE REGEX "/src/cli/examine/")
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# tessary_add_layers(): the targets tessary_<layer>, and `tessary`, the whole engine, which is
# what the tools, tests, benchmarks and fuzz replays link.
function(tessary_add_layers)
  set(left "")
  foreach(layer ${TESSARY_LAYERS})
    tessary_layer_sources(${layer} sources)
    add_library(tessary_${layer} STATIC ${sources})
    target_include_directories(tessary_${layer} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    if(left)
      target_link_libraries(tessary_${layer} PUBLIC tessary_${left})
    endif()
    set(left ${layer})
  endforeach()
  add_library(tessary INTERFACE)
  target_link_libraries(tessary INTERFACE tessary_${left})
endfunction()

# tessary_add_layer_link_checks(): for each layer a program that holds every object of the layer
# (not only those something calls) and links the layers to its left and nothing else, so any
# call into a higher layer is an undefined reference. Building them is the check.
function(tessary_add_layer_link_checks)
  if(CMAKE_VERSION VERSION_LESS 3.24)
    message(STATUS "Layer link checks need CMake 3.24 (whole-archive linking); skipping them")
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/generated/layer_link_check_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  foreach(layer ${TESSARY_LAYERS})
    add_executable(tessary_layer_link_check_${layer} ${main})
    target_link_libraries(tessary_layer_link_check_${layer}
      PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tessary_${layer}>")
    set_target_properties(tessary_layer_link_check_${layer} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/layer_link_check)
  endforeach()
endfunction()
