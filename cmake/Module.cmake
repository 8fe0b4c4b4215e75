# Helpers that give every library folder the same shape:
#   <module>/**/*.cpp          the library (tests/ and fuzz/ excluded)
#   <module>/tests/*.cpp       one GoogleTest executable, label "unit" unless a file says otherwise
#   <module>/fuzz/*.cpp        one fuzz target per file (LLVMFuzzerTestOneInput)

# kelvane_library_sources(<out>): the current folder's .cpp and .c files without those under a
# tests/ or fuzz/ folder. Only the path inside the module is looked at, so a checkout may sit under
# a folder of either name.
function(kelvane_library_sources out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER found EXCLUDE REGEX "(^|/)(tests|fuzz)/")
  list(TRANSFORM found PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kelvane_module(<name> [OBJECT] [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...])
function(kelvane_module name)
  cmake_parse_arguments(M "OBJECT" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  kelvane_library_sources(sources)
  if(M_OBJECT)
    # Object libraries keep static registrations that nothing references by name.
    add_library(${name} OBJECT ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY KELVANE_LIBRARIES ${name})

  if(KELVANE_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES LABELS "unit;${name}"
        DISCOVERY_TIMEOUT 60)
    endif()
  endif()

  if(KELVANE_TESTS OR KELVANE_LIBFUZZER)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  endif()
  foreach(f ${fuzzers})
    get_filename_component(fname ${f} NAME_WE)
    kelvane_fuzz(fuzz_${name}_${fname} ${f} ${name} ${M_TEST_DEPS})
  endforeach()
endfunction()

# A fuzz target. With libFuzzer it is a real fuzzer that writes its seeds into its corpus folder
# first; otherwise it is linked with a deterministic driver that feeds it its seeds and seeded
# random and mutated inputs, and runs as a CTest with label "fuzz".
function(kelvane_fuzz target source)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${ARGN})
  if(KELVANE_LIBFUZZER)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/fuzz/FuzzSeeds.cpp)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/fuzz/FuzzDriver.cpp)
    if(KELVANE_TESTS)
      # Targets that write files for every input may ask for fewer runs (KELVANE_FUZZ_RUNS_<target>).
      set(runs 20000)
      if(DEFINED KELVANE_FUZZ_RUNS_${target})
        set(runs ${KELVANE_FUZZ_RUNS_${target}})
      endif()
      add_test(NAME fuzz.${target} COMMAND ${target} --runs=${runs} --max-len=4096
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      # A minute or two on a busy machine; the bound only catches a hang.
      set_tests_properties(fuzz.${target} PROPERTIES LABELS "fuzz" TIMEOUT 1200)
    endif()
  endif()
endfunction()
