# The banners' "Compiled on" line comes from the compiler's __DATE__ and
# __TIME__, which GCC and clang take from SOURCE_DATE_EPOCH (in UTC) when it is
# set.  The build sets it for the banner targets: the caller's value when the
# configure step saw one, else the date of the last commit, so two builds of
# the same commit give the same bytes.  A new commit re-runs the configure step.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BUILD_STAMP_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(BUILD_STAMP_ORIGIN "caller")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    # The checkout may belong to another user than the one building (CI as root).
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE BUILD_STAMP_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* rev-parse --git-path HEAD --git-path packed-refs
                            --symbolic-full-name HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_result EQUAL 0 AND BUILD_STAMP_EPOCH MATCHES "^[0-9]+$")
      set(BUILD_STAMP_ORIGIN "last commit")
      # Re-run the configure step when HEAD or the branch it names moves.
      string(REPLACE "\n" ";" git_paths "${git_paths}")
      list(GET git_paths 0 head_file)
      list(GET git_paths 1 packed_refs)
      list(GET git_paths 2 branch_ref)
      set(watched ${head_file} ${packed_refs})
      if(branch_ref MATCHES "^refs/")
        execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* rev-parse --git-path ${branch_ref}
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        list(APPEND watched ${ref_file})
      endif()
      foreach(file IN LISTS watched)
        cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
        if(EXISTS ${file})
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
        endif()
      endforeach()
    else()
      set(BUILD_STAMP_EPOCH "")
    endif()
  endif()
endif()

if(BUILD_STAMP_EPOCH STREQUAL "")
  set(BUILD_STAMP_ORIGIN "none")
  message(STATUS "Build stamp: no SOURCE_DATE_EPOCH and no commit to take it from; the banners carry the build's own date")
else()
  if(NOT BUILD_STAMP_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${BUILD_STAMP_EPOCH}'")
  endif()
  message(STATUS "Build stamp: SOURCE_DATE_EPOCH=${BUILD_STAMP_EPOCH} (${BUILD_STAMP_ORIGIN})")
endif()

# Compiles the target's sources with the build stamp's SOURCE_DATE_EPOCH.
function(use_build_stamp target)
  if(NOT BUILD_STAMP_EPOCH STREQUAL "")
    set_target_properties(${target} PROPERTIES
      C_COMPILER_LAUNCHER "env;SOURCE_DATE_EPOCH=${BUILD_STAMP_EPOCH}"
      CXX_COMPILER_LAUNCHER "env;SOURCE_DATE_EPOCH=${BUILD_STAMP_EPOCH}")
  endif()
endfunction()
