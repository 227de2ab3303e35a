# kelvora_test_suite(<target> LABEL <label> SOURCES ... [LIBRARIES ...] [WRAPPER cmd...])
# One GoogleTest executable per part of the system; every test in it carries the part's label.
# WRAPPER runs each test under a command (umockdev-wrapper, say); such tests are listed from the
# sources' own names instead of by running the binary at build time.
function(kelvora_test_suite target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES;WRAPPER" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  # Shared test helpers: #include <support/...>
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_WRAPPER)
    add_test(NAME ${target} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kelvora_fuzzer(<target> SOURCES ... LIBRARIES ...): a libFuzzer target, built only with KELVORA_FUZZ.
function(kelvora_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT KELVORA_FUZZ)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  set_property(GLOBAL APPEND PROPERTY KELVORA_FUZZERS ${target})
endfunction()
