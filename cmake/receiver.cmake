# Helpers shared by every component: tests, fuzz targets and benchmarks.
include(GoogleTest)

find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)

if(RECEIVER_FUZZ_BUILD)
  set(RECEIVER_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link ${RECEIVER_SANITIZE} -g)
  add_link_options(${RECEIVER_SANITIZE})
  add_custom_target(fuzzers)
endif()

set(RECEIVER_FUZZ_BIN_DIR ${CMAKE_BINARY_DIR}/fuzz/bin)
set(RECEIVER_FUZZ_ARTIFACTS ${CMAKE_BINARY_DIR}/fuzz-artifacts)
set(RECEIVER_NSRUN $<TARGET_FILE:nsrun>)

# receiver_gtest(<name> SOURCES ... LIBS ... [NETNS] [LABELS ...])
# A GoogleTest binary whose cases become CTest tests. NETNS runs every case in
# a private network namespace (its own loopback), so tests of programs with
# fixed ZeroMQ ports can run side by side.
function(receiver_gtest name)
  cmake_parse_arguments(T "NETNS" "TIMEOUT" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  if(RECEIVER_FUZZ_BUILD)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_NETNS)
    add_dependencies(${name} nsrun)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/testsupport/nsrun;--net;--")
  endif()
  # The tests find the build and source trees through tsupport's compiled-in paths.
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# receiver_fuzz_target(<name> SOURCES ... LIBS ... [RUNS n])
# In the fuzz build: a libFuzzer binary under ASan and UBSan. In the normal
# build: a test that runs it for a fixed number of inputs.
function(receiver_fuzz_target name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS ${RECEIVER_FUZZ_RUNS})
  endif()
  if(RECEIVER_FUZZ_BUILD)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    add_dependencies(fuzzers ${name})
  elseif(RECEIVER_FUZZ)
    # What a failing run leaves (crash-*, leak-*, timeout-* ...) goes into
    # the build tree, named after its target. The prefix is relative to the
    # run's directory: a target that moves into a sandbox of its own must
    # still find the prefix's directory there.
    file(MAKE_DIRECTORY ${RECEIVER_FUZZ_ARTIFACTS})
    add_test(NAME fuzz.${name}
      COMMAND ${RECEIVER_FUZZ_BIN_DIR}/${name} -runs=${F_RUNS} -max_total_time=50 -seed=1 -rss_limit_mb=2048
              -artifact_prefix=${name}-
      WORKING_DIRECTORY ${RECEIVER_FUZZ_ARTIFACTS})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 90 LABELS fuzz
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()

# receiver_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark binary,
# built with the project but not part of the test suite.
function(receiver_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(RECEIVER_FUZZ_BUILD)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# The clang/libFuzzer configuration of this same tree, built from the normal
# build so that one "cmake --build" makes everything the tests run.
function(receiver_fuzz_subbuild)
  if(NOT RECEIVER_FUZZ)
    return()
  endif()
  find_program(RECEIVER_CLANG NAMES clang-14 clang REQUIRED)
  find_program(RECEIVER_CLANGXX NAMES clang++-14 clang++ REQUIRED)
  include(ExternalProject)
  ExternalProject_Add(fuzz-build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_C_COMPILER=${RECEIVER_CLANG} -DCMAKE_CXX_COMPILER=${RECEIVER_CLANGXX}
               -DRECEIVER_FUZZ_BUILD=ON -DRECEIVER_WERROR=${RECEIVER_WERROR}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fuzzers
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()

# Adds every subfolder that has a CMakeLists.txt, in name order, except those
# named after EXCEPT (already added by the caller).
function(receiver_add_subdirectories)
  cmake_parse_arguments(S "" "" "EXCEPT" ${ARGN})
  file(GLOB dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *)
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(NOT dir IN_LIST S_EXCEPT AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
