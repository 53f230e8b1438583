# Warning flags for our own targets only; linked PRIVATE so they never leak
# into the flags of code that includes our headers.
add_library(bc_warnings INTERFACE)
target_compile_options(bc_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wshadow
  $<$<BOOL:${BC_WERROR}>:-Werror>)

if(BC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BC_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(BC_DEV_CHECKS)
  add_compile_definitions(BC_DEV_CHECKS=1)
endif()

# bc_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One test executable per file set, its cases discovered by ctest.
function(bc_add_test name)
  if(NOT BC_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
                                        bc_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "AWS_EC2_METADATA_DISABLED=true")
endfunction()

# bc_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# Built with the project, never run by ctest.
function(bc_add_bench name)
  if(NOT BC_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark
                                        benchmark::benchmark_main bc_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
