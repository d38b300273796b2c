# Runs the include check (CHECK) on the probe SOURCE as the build runs it, with STAMP, and fails
# unless the check refuses the probe, naming the file REFUSED in its error and making no stamp,
# or, with REFUSED unset, accepts it and makes the stamp.
# Usage: cmake -DCHECK=check_includes.cmake -DSOURCE=file.cpp -DSTAMP=file [-DREFUSED=file]
#   -P expect.cmake
file(REMOVE ${STAMP})
execute_process(COMMAND ${CMAKE_COMMAND} -DFILES=${SOURCE} -DSTAMP=${STAMP} -P ${CHECK}
  RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
# CMake wraps a message at its blanks.
string(REGEX REPLACE "[ \t\r\n]+" " " said "${said}")
if(NOT DEFINED REFUSED)
  if(NOT status EQUAL 0 OR NOT EXISTS ${STAMP})
    message(FATAL_ERROR "the check refused ${SOURCE} (status ${status}): ${said}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the check accepted ${SOURCE} (${REFUSED} climbs or names the root): ${said}")
endif()
if(EXISTS ${STAMP})
  message(FATAL_ERROR "the check refused ${SOURCE} but made its stamp")
endif()
# The file, then its include line as written: indented, or with blanks after the hash.
string(REGEX REPLACE "([][().*+?^$|\\])" "\\\\\\1" refused "${REFUSED}")
if(NOT said MATCHES "${refused}: #[ ]?include")
  message(FATAL_ERROR "the check refused ${SOURCE} without naming ${REFUSED}: ${said}")
endif()
