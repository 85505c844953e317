# libFuzzer targets. Each parser's folder keeps its targets in a fuzz/ subfolder whose
# CMakeLists.txt declares them with ov_fuzz_target; beside each target's source lie
# its seed corpus (corpus/NAME/) and, where the input has keywords, a dictionary:
# NAME.dict, or fuzz.dict for all the targets of the folder.
# Every target also runs in the suite for OV_FUZZ_SECONDS (fuzz.NAME), so that a
# crash or a sanitizer report fails it; tools/fuzz.sh runs them for longer.
set(OV_FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz target runs in the suite")

function(ov_fuzz_target name source)
  add_executable(${name} ${source})
  ov_target(${name})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
  if(NOT EXISTS ${dict})
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/fuzz.dict)
  endif()
  # New inputs go to the build tree; the seeds in the repository are only read.
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  set(args -max_total_time=${OV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=1024
           -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-crash-${name}-)
  if(EXISTS ${dict})
    list(APPEND args -dict=${dict})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${args} ${work} ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY OV_FUZZ_TARGETS ${name})
endfunction()

file(GLOB ov_fuzz_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*/fuzz
     ${PROJECT_SOURCE_DIR}/*/*/fuzz)
foreach(dir ${ov_fuzz_dirs})
  if(EXISTS ${dir}/CMakeLists.txt)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
  endif()
endforeach()
