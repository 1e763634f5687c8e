# One static library per area of core/src (one folder per station), built from
# every .cpp below the folder; *_test.cpp files beside the code make the
# area's test program.
set(BX_SRC ${PROJECT_SOURCE_DIR}/core/src)
set(BX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::optional members as maybe-uninitialized in optimised
  # builds where they are not.
  list(APPEND BX_WARNINGS -Wno-maybe-uninitialized)
  # In a batch every file but the batch's own is read as an included one, so
  # a coroutine frame holding a file's private type would be reported.
  if(BX_UNITY)
    list(APPEND BX_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

# Test programs: test code itself needs no optimising (the code under test is
# built as shipped) and compiles about twice as fast without; all of them share
# one precompiled header, made once by a trivial program of their own flags.
function(bx_test_options target)
  target_compile_options(${target} PRIVATE ${BX_WARNINGS} -O0)
  if(NOT TARGET bx_test_pch)
    add_executable(bx_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_compile_options(bx_test_pch PRIVATE ${BX_WARNINGS} -O0)
    target_link_libraries(bx_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(bx_test_pch PRIVATE <gtest/gtest.h> <string> <vector> <optional>)
  endif()
  target_precompile_headers(${target} REUSE_FROM bx_test_pch)
endfunction()

# The libraries share one precompiled header of the standard headers most
# files include, made once by a trivial library of their own flags.
add_library(bx_lib_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cpp)
target_compile_options(bx_lib_pch PRIVATE ${BX_WARNINGS})
target_precompile_headers(bx_lib_pch PRIVATE <algorithm> <array> <cstddef> <cstdint> <functional> <map> <memory>
  <optional> <span> <string> <string_view> <unordered_map> <utility> <variant> <vector>)

function(bx_area name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${BX_SRC}/${name}/*.cpp)
  set(srcs)
  set(tests)
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  set(target bx_${name})
  string(REPLACE "/" "_" target ${target})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${BX_SRC})
    target_compile_options(${target} PRIVATE ${BX_WARNINGS})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    target_precompile_headers(${target} REUSE_FROM bx_lib_pch)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${BX_SRC})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(BX_TESTS AND tests)
    set(test_target ${name}_tests)
    string(REPLACE "/" "_" test_target ${test_target})
    add_executable(${test_target} ${tests})
    bx_test_options(${test_target})
    target_link_libraries(${test_target} PRIVATE ${target} ${A_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${test_target}."
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "BX_TESTDATA=${PROJECT_SOURCE_DIR}/core/tests/data")
  endif()
endfunction()

