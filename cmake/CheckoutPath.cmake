# Configures the source tree as seen from <WORK>/tests/fuzz/kelvane (a link to it): a checkout under
# folders of those names must still find every library's sources.
#   cmake -DSOURCE=<tree> -DWORK=<scratch folder> -DGENERATOR=<name> -DCXX=<compiler> -DCC=<compiler> -P CheckoutPath.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tests/fuzz)
file(CREATE_LINK ${SOURCE} ${WORK}/tests/fuzz/kelvane SYMBOLIC)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${WORK}/tests/fuzz/kelvane -B ${WORK}/build -G "${GENERATOR}"
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DKELVANE_TESTS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring from ${WORK}/tests/fuzz/kelvane failed:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK})
