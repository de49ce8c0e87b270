# Installs the C component into a fresh prefix, then builds the C example
# against that prefix alone (its header and library) and runs it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component c
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the C component failed")
endif()
separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${extra_flags}
                        -I${PREFIX}/include ${SOURCE} -o ${PREFIX}/line
                        -L${PREFIX}/${LIBDIR} -lvorlnet -Wl,-rpath,${PREFIX}/${LIBDIR}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the example against the install failed:\n${errors}")
endif()
execute_process(COMMAND ${PREFIX}/line ${SCHEMA} RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "ground/LOGGER +EVENT_TEXT +t\\+1000ms +\"step 4: all systems nominal\"")
  message(FATAL_ERROR "the installed example did not deliver its last event:\n${output}")
endif()
