# Compiles and runs the outside program with nothing but the public include directory and the
# engine's static libraries (plus the system libraries they need), as a program outside this
# build would. Variables: CXX, FLAGS, LINK_FLAGS, INCLUDE_DIR, SOURCE, LIBS, OUTPUT.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
separate_arguments(libs UNIX_COMMAND "${LIBS}")
execute_process(
    COMMAND ${CXX} ${flags} -std=c++17 -I${INCLUDE_DIR} ${SOURCE} ${libs} ${link_flags} -o ${OUTPUT}
    RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the outside program did not build against the public interface")
endif()
execute_process(COMMAND ${OUTPUT} RESULT_VARIABLE ran)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "the outside program failed (${ran})")
endif()
