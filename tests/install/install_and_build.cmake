# Installs the C component into a fresh prefix, then builds a small C host
# and the C example against that prefix alone, found by pkg-config (MODE
# pkg-config) or by find_package (MODE cmake), and runs both.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component c
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the C component failed")
endif()

foreach(file include/vorlnet/vorlnet.h ${LIBDIR}/libvorlnet.so ${LIBDIR}/pkgconfig/vorlnet.pc
             ${LIBDIR}/cmake/vorlnet/vorlnetConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()

separate_arguments(extra_flags UNIX_COMMAND "${EXTRA_FLAGS}")
set(program ${WORK_DIR}/consumer)
set(example ${WORK_DIR}/line)
if(MODE STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vorlnet
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir vorlnet
                  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know vorlnet")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${extra_flags} ${SOURCE}
                          ${flags} -Wl,-rpath,${libdir} -o ${program}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(status EQUAL 0)
    execute_process(COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${extra_flags} ${EXAMPLE}
                            ${flags} -Wl,-rpath,${libdir} -o ${example}
                    RESULT_VARIABLE status ERROR_VARIABLE errors)
  endif()
else()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G Ninja
                          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
                          -DCONSUMER_SOURCE=${SOURCE} -DEXAMPLE_SOURCE=${EXAMPLE} "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}"
                          "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE errors ERROR_VARIABLE errors)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
                    RESULT_VARIABLE status OUTPUT_VARIABLE errors ERROR_VARIABLE errors)
  endif()
  set(program ${WORK_DIR}/build/consumer)
  set(example ${WORK_DIR}/build/line)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the C host against the install (${MODE}) failed:\n${errors}")
endif()

execute_process(COMMAND ${program} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "installed vorlnet answers \\{Bad Arg\\}")
  message(FATAL_ERROR "the C host built against the install (${MODE}) failed (${status}):\n${output}${errors}")
endif()

execute_process(COMMAND ${example} ${SCHEMA} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "ground received 15 of 15 packets through the relay")
  message(FATAL_ERROR "the C example built against the install (${MODE}) failed (${status}):\n${output}${errors}")
endif()
