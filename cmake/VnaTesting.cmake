# vna_add_gtest(NAME name SOURCES ... LIBS ... [LABELS ...] [ENVIRONMENT ...] [TIMEOUT s])
#
# One GoogleTest binary per library. Every test is discovered by CTest. Labels:
#   threaded  - also run under ThreadSanitizer
#   audio     - plays through the shared PulseAudio / JACK servers; runs alone, since what it
#               records depends on the callback keeping real time
#   no-asan   - cannot run under AddressSanitizer (address-space limits); say why beside it
function(vna_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vna::testsupport GTest::gtest GTest::gtest_main
                                          vna::warnings)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  # List-valued properties (several labels, several variables) do not survive the discovery
  # script's argument passing, so they are set on the discovered tests by a script of our own,
  # which CTest reads after the discovered tests.
  set(props "")
  if(T_LABELS)
    string(APPEND props " LABELS [==[${T_LABELS}]==]")
    if("audio" IN_LIST T_LABELS)
      string(APPEND props " RESOURCE_LOCK audio-server RUN_SERIAL TRUE")
    endif()
  endif()
  if(T_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${T_ENVIRONMENT}]==]")
  endif()
  if(props)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    file(WRITE ${script} "foreach(t IN LISTS ${T_NAME}_TESTS)\n"
                         "  set_tests_properties(\"\${t}\" PROPERTIES${props})\n"
                         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
