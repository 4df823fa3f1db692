# One static library per folder: <folder>/src/*.cpp, public headers in <folder>/include,
# tests in <folder>/tests/*.cpp (one test binary per library), libFuzzer targets in
# <folder>/fuzz/*.cpp (only in a QUARN_FUZZ build).
# Warnings are errors in the builds we test with (scripts/test turns this on), not in
# every build: at -O2/-O3, g++ 12 reports false -Wrestrict and -Wmaybe-uninitialized
# inside inlined standard-library code, and a user's build must not fail on those.
set(QUARN_WARNINGS -Wall -Wextra)
if(QUARN_WERROR)
  list(APPEND QUARN_WARNINGS -Werror)
endif()
# g++ 12 reports Asio's coroutine frame allocator as a mismatched new/delete pair
# (a false positive once the frame functions are inlined); the pair is Asio's own.
list(APPEND QUARN_WARNINGS -Wno-missing-field-initializers -Wno-mismatched-new-delete)

# The test files of a binary share their heavy part: GoogleTest, the stand-in server and
# Asio's coroutine machinery, parsed and instantiated again in every unit and emitted
# again in every object. Compiled a few files to one unit, that part is paid once per
# batch. The files are batched in their sorted order, so neighbours that share fixtures
# go together. The anonymous namespaces of a batch are one: two files of a batch cannot
# both define a name at namespace scope (nor one define it and the other take it in with
# a using-declaration), so helpers several files need live in the folder's headers and
# a file's own names say what they are. The product's sources stay one unit per file. A batch of the application's tests needs
# up to 2 GiB in the sanitizer build.
function(quarn_unity_tests target batch)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
endfunction()

# TEST_UNITY_BATCH n: the test files compile n to a unit (quarn_unity_tests).
function(quarn_library target folder)
  cmake_parse_arguments(ARG "" "TEST_UNITY_BATCH" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${folder}/include PRIVATE ${folder}/src)
    target_compile_options(${target} PRIVATE ${QUARN_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # Headers only (or no code yet): keep the target name so dependents can link it.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${folder}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()

  if(QUARN_TESTS)
    file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
    if(test_sources)
      add_executable(${target}_tests ${test_sources})
      target_include_directories(${target}_tests PRIVATE ${folder}/src ${folder}/tests)
      target_compile_options(${target}_tests PRIVATE ${QUARN_WARNINGS})
      target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        QUARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUARN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/${folder}/tests/data")
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
      if(ARG_TEST_UNITY_BATCH)
        quarn_unity_tests(${target}_tests ${ARG_TEST_UNITY_BATCH})
      endif()
    endif()
  endif()

  if(QUARN_FUZZ)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${folder}/fuzz/*.cpp)
    foreach(fuzz_source ${fuzz_sources})
      get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
      add_executable(fuzz_${fuzz_name} ${fuzz_source})
      target_link_libraries(fuzz_${fuzz_name} PRIVATE ${target})
      target_link_options(fuzz_${fuzz_name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(quarn_fuzz fuzz_${fuzz_name})
    endforeach()
  endif()
endfunction()
