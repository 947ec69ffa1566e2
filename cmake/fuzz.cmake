# Fuzz targets.  Each target is a source file defining LLVMFuzzerTestOneInput.
#
# Normal builds link it with a replay driver and register a test that feeds it
# every file of its corpus, so the corpus runs with the other tests (under the
# sanitizers in the asan preset).  The fuzz preset (clang, FUZZ=ON) links it
# with libFuzzer instead and its test replays the corpus through libFuzzer
# (-runs=0: every file once, no fuzzing), so a change that breaks a target
# fails there too; fuzz it as
#   build/fuzz/<dir>/<name> <corpus dir> -max_total_time=60
option(FUZZ "Build fuzz targets with libFuzzer (clang only)" OFF)
if(FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(F_CORPUS)
      # A crashing input is written to the build folder, not the corpus or the
      # source tree.
      add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${F_CORPUS}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
    if(BUILD_TESTS AND F_CORPUS)
      add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
