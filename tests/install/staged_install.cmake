# A whole install (every component), staged under DESTDIR as a package
# build does it, for two prefixes: every file lands under DESTDIR + prefix,
# the Python module among them when it is built. Staging keeps a wrong path
# inside the work directory instead of writing into the system.
file(REMOVE_RECURSE ${WORK_DIR})

# Installs with `prefix` staged under `stage` and fails unless each installed
# file is under `stage`/`prefix`.
function(install_and_check stage prefix)
  set(label "${prefix} staged")
  set(root ${stage}${prefix})
  set(ENV{DESTDIR} ${stage})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the ${label} install failed:\n${output}${errors}")
  endif()
  string(REGEX MATCHALL "-- (Installing|Up-to-date): [^\n]+" lines "${output}")
  set(outside "")
  set(module "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^-- [A-Za-z-]+: " "" file "${line}")
    cmake_path(IS_PREFIX root "${file}" NORMALIZE under)
    if(NOT under OR NOT EXISTS ${file})
      list(APPEND outside ${file})
    endif()
    if(file MATCHES "/vorlnet[^/]*\\.so$" AND NOT file MATCHES "libvorlnet")
      set(module ${file})
    endif()
  endforeach()
  if(NOT lines)
    message(FATAL_ERROR "the ${label} install listed no files:\n${output}")
  endif()
  if(outside)
    list(JOIN outside "\n  " listing)
    message(FATAL_ERROR "the ${label} install put files outside ${root}:\n  ${listing}")
  endif()
  if(PYTHON_MODULE AND NOT module)
    message(FATAL_ERROR "the ${label} install has no Python module:\n${output}")
  endif()
  message(STATUS "${label}: ${output}")
endfunction()

install_and_check(${WORK_DIR}/opt /opt/vorlnet)
install_and_check(${WORK_DIR}/default /usr/local)
