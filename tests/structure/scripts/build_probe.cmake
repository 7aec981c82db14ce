# Builds one layer probe (cmake -P): -DBUILD_DIR, -DTARGET, -DHEADER, -DEXPECT=builds|missing.
# "missing" passes only when the build fails because HEADER was not found; any other failure
# (or a build that succeeds) fails the test.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." header_pattern "${HEADER}")
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET}: a downward include of ${HEADER} did not build:\n${output}")
  endif()
  message(STATUS "${TARGET}: ${HEADER} found, as it should be")
elseif(EXPECT STREQUAL "missing")
  if(result EQUAL 0)
    message(FATAL_ERROR "${TARGET}: an upward include of ${HEADER} built:\n${output}")
  endif()
  if(NOT output MATCHES "${header_pattern}: No such file or directory")
    message(FATAL_ERROR "${TARGET}: the build failed for another reason than a missing ${HEADER}:\n${output}")
  endif()
  message(STATUS "${TARGET}: ${HEADER} not found, as it should be")
else()
  message(FATAL_ERROR "EXPECT must be 'builds' or 'missing'")
endif()
