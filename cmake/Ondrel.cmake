include(GoogleTest)

# ondrel_library(NAME [INCLUDE_ROOT DIR] DEPS...): one static library from every
# .cpp of the current folder. The folder itself is its public include directory,
# unless INCLUDE_ROOT names another (shared/utils is included as "utils/string.h",
# so that its string.h never hides the C library's).
function(ondrel_library name)
  cmake_parse_arguments(_lib "" "INCLUDE_ROOT" "" ${ARGN})
  set(_root ${CMAKE_CURRENT_SOURCE_DIR})
  if(_lib_INCLUDE_ROOT)
    set(_root ${_lib_INCLUDE_ROOT})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${_root})
    target_link_libraries(${name} PUBLIC ${_lib_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_root})
    target_link_libraries(${name} INTERFACE ${_lib_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# ondrel_test_code(TARGET): test code is compiled without optimisation whatever the build
# type (the sanitizer build keeps its -Og), the code under test keeping the build type's own
# flags. The test files are most of what a build compiles, and at -O2 the optimiser takes
# more than half of that time for code that spends its run waiting on the agent. A binary of
# several files precompiles GoogleTest and the standard headers most tests use, unless the
# build goes through a compiler launcher: ccache caches no user of a precompiled header
# unless told to be sloppy about it.
function(ondrel_test_code target)
  if(NOT ONDREL_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  endif()
  get_target_property(_sources ${target} SOURCES)
  list(LENGTH _sources _count)
  if(_count GREATER_EQUAL 4 AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <chrono> <cstdint> <cstring>
      <filesystem> <functional> <memory> <string> <thread> <vector>)
  endif()
endfunction()

# ondrel_test_folder(NAME LIBS...): one GoogleTest binary from every *_test.cpp
# of the current folder, each test registered with CTest. Suites named *InChild are not
# registered: they run only inside a child that a registered test of the same binary starts
# with its own environment (the file layer's read-only switch, for one).
function(ondrel_test_folder name)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  ondrel_test_code(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${ARGN} ondrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ONDREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ONDREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_FILTER "-*InChild.*" PROPERTIES TIMEOUT 300)
endfunction()

