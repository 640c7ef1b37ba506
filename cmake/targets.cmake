# The four kinds of target in this tree. Each takes SOURCES and DEPS (libraries to link); headers
# are included by their path from the repository root.

set(TORMEL_BIN_DIR ${PROJECT_BINARY_DIR}/bin)

# Without GoogleTest (TORMEL_TESTS off) the programs still build; the tests, and the libraries that
# only tests use, are left out. Such a library is named *_fixture, *_fixtures or *_testing, or
# stands on the test support.
function(tormel_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  if(NOT TORMEL_TESTS AND (name MATCHES "_(fixtures?|testing)$" OR "tormel_test_support" IN_LIST arg_DEPS))
    return()
  endif()
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
endfunction()

# Programs land side by side in bin/, where the daemon expects the engines and the switch.
function(tormel_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TORMEL_BIN_DIR})
endfunction()

# PROGRAMS names the programs that the test runs. Tests under test/ are labelled "e2e" and all
# others "unit", followed by the name of the target (ctest -L unit, ctest -L store_test).
function(tormel_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;PROGRAMS")
  if(NOT TORMEL_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} tormel_test_support GTest::gmock_main)
  # Optimising test bodies costs far more build time than it saves in running them.
  target_compile_options(${name} PRIVATE -O0)
  if(arg_PROGRAMS)
    add_dependencies(${name} ${arg_PROGRAMS})
  endif()
  set(kind unit)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/test/")
    set(kind e2e)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS "${kind}:${name}" TIMEOUT 300)
endfunction()

function(tormel_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPS;PROGRAMS")
  if(TORMEL_SANITIZE OR NOT TORMEL_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} tormel_test_support benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benchmarks)
  if(arg_PROGRAMS)
    add_dependencies(${name} ${arg_PROGRAMS})
  endif()
endfunction()
