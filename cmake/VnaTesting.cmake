# A test on the X server (label "xvfb") runs the xcb platform, whose keyboard library hands
# strndup a keymap that is not NUL-terminated; AddressSanitizer's strict string checks report that
# as an overflow inside the library. Such a test (and the program it starts) gets the test
# command's options without that check, unless it sets options of its own.
# Widgets need no OpenGL, so such a test also runs without the xcb GL integration: loading it sets
# up the machine's GL driver, whose own start-up allocations (which differ between processors)
# the leak checker would otherwise report.
function(vna_xvfb_environment labels environment out)
  set(env ${environment})
  if("xvfb" IN_LIST labels)
    list(APPEND env "QT_XCB_GL_INTEGRATION=none")
    if(NOT env MATCHES "ASAN_OPTIONS=")
      list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0")
    endif()
  endif()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# Every test program labelled "threaded" joins vna_threaded_tests, so that the ThreadSanitizer
# build makes only the programs its tests run.
if(BUILD_TESTING AND NOT TARGET vna_threaded_tests)
  add_custom_target(vna_threaded_tests)
endif()
function(vna_test_program_groups name labels)
  if("threaded" IN_LIST labels)
    add_dependencies(vna_threaded_tests ${name})
  endif()
endfunction()

# Every test program runs through this script, which reports a skip (with the line below) only
# when the program exited 0; any other exit fails, with its status.
set(vna_run_test ${CMAKE_CURRENT_LIST_DIR}/vna-run-test.sh)
set(vna_skipped "vna-test: skipped, and exited 0")

# vna_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [COST c])
#
# One GoogleTest binary per library. Every test is discovered by CTest. COST (about the seconds a
# test takes) lets CTest start the long tests first, before it has times of its own. Labels:
#   threaded  - also run under ThreadSanitizer
#   audio     - plays through the shared PulseAudio / JACK servers; runs alone, since what it
#               records depends on the callback keeping real time (scripts/test.sh runs these
#               one at a time on servers of their own, at a higher priority, beside the rest)
#   no-asan   - cannot run under AddressSanitizer (address-space limits); say why beside it
function(vna_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  vna_xvfb_environment("${T_LABELS}" "${T_ENVIRONMENT}" T_ENVIRONMENT)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vna::testsupport GTest::gtest GTest::gtest_main
                                          vna::warnings)
  vna_test_program_groups(${T_NAME} "${T_LABELS}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Each test runs through vna-run-test.sh (the "emulator" that the discovery puts before the
  # program), so that a skip counts only when the program exited 0.
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${vna_run_test};gtest")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  # List-valued properties (several labels, several variables) do not survive the discovery
  # script's argument passing, so they are set on the discovered tests by a script of our own,
  # which CTest reads after the discovered tests (and so replaces the discovery's skip pattern).
  set(props " SKIP_REGULAR_EXPRESSION [==[${vna_skipped}]==]")
  if(T_LABELS)
    string(APPEND props " LABELS [==[${T_LABELS}]==]")
    if("audio" IN_LIST T_LABELS)
      string(APPEND props " RESOURCE_LOCK audio-server RUN_SERIAL TRUE")
    endif()
  endif()
  if(T_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${T_ENVIRONMENT}]==]")
  endif()
  if(T_COST)
    string(APPEND props " COST ${T_COST}")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${script} "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
                       "  set_tests_properties(\"\${t}\" PROPERTIES${props})\n"
                       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# vna_add_qtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s] [COST c])
#
# One Qt Test program (QTEST_MAIN or a main of its own), registered as one CTest test that runs
# on the offscreen platform with HOME and the XDG folders in a fresh temporary folder of its own.
# Include QtLeakSuppressions.h in one source file of the program. Labels and COST as for vna_add_gtest;
# "xvfb" marks a test that needs the X server of scripts/services.sh (VNA_XVFB_DISPLAY).
function(vna_add_qtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  vna_xvfb_environment("${T_LABELS}" "${T_ENVIRONMENT}" T_ENVIRONMENT)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vna::testsupport Qt5::Test vna::warnings)
  vna_test_program_groups(${T_NAME} "${T_LABELS}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(home ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}-home)
  add_test(NAME ${T_NAME}
           COMMAND ${vna_run_test} qtest
                   sh -c "rm -rf '${home}' && mkdir -p '${home}' && HOME='${home}' XDG_CONFIG_HOME='${home}/config' XDG_DATA_HOME='${home}/data' XDG_CACHE_HOME='${home}/cache' exec \"$0\""
                   $<TARGET_FILE:${T_NAME}>)
  # A program that skips in initTestCase (QSKIP: nothing it checks can run here) and exits 0 is
  # reported as skipped, as a GoogleTest test that skips is.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}"
                       SKIP_REGULAR_EXPRESSION "${vna_skipped}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    if("audio" IN_LIST T_LABELS)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK audio-server RUN_SERIAL TRUE)
    endif()
  endif()
endfunction()
