# Configures the sources as a machine without GoogleTest would (find_package(GTest) told to find
# nothing) and checks that configuring succeeds, says that the tests are off, and makes a build
# with both programs and without the tests. Run by ctest with SOURCE_DIR, WORK and CXX set.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}" -G "Unix Makefiles"
          "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring without GoogleTest failed (${rc}):\n${out}")
endif()
string(REPLACE "\n" " " flat "${out}")
string(REGEX REPLACE "  +" " " flat "${flat}")
if(NOT flat MATCHES "GoogleTest \\(libgtest-dev\\) not found: the tests are off")
  message(FATAL_ERROR "configuring without GoogleTest does not say that the tests are off:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target help
                RESULT_VARIABLE rc OUTPUT_VARIABLE targets ERROR_VARIABLE targets)
if(NOT rc EQUAL 0 OR NOT targets MATCHES "\\.\\.\\. sqz4\n" OR NOT targets MATCHES "\\.\\.\\. unsqz4\n"
   OR targets MATCHES "unit_tests")
  message(FATAL_ERROR "the build without GoogleTest should have both programs and no tests:\n${targets}")
endif()
file(REMOVE_RECURSE "${WORK}")
