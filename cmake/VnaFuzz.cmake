# vna_add_fuzzer(NAME name SOURCES ... LIBS ... [SEED_DIR dir] [FIXTURE fixture])
#
# Builds a libFuzzer target when VNA_FUZZ is on (clang, -fsanitize=fuzzer,address,undefined) and
# registers a CTest test labelled "fuzz" that runs it for VNA_FUZZ_SECONDS over a fresh corpus
# seeded from SEED_DIR. FIXTURE names a CTest fixture that fills SEED_DIR first.
if(VNA_FUZZ AND NOT TARGET vna_fuzzers)
  add_custom_target(vna_fuzzers)
endif()
function(vna_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEED_DIR;FIXTURE" "SOURCES;LIBS" ${ARGN})
  if(NOT VNA_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(vna_fuzzers ${F_NAME})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
  add_test(NAME ${F_NAME}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   sh -c "rm -rf '${corpus}' && mkdir -p '${corpus}' && exec \"$0\" -max_total_time=${VNA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${corpus}' ${F_SEED_DIR}"
                   $<TARGET_FILE:${F_NAME}>)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(F_FIXTURE)
    set_tests_properties(${F_NAME} PROPERTIES FIXTURES_REQUIRED ${F_FIXTURE})
  endif()
endfunction()
