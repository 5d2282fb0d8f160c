# Runs skip_reasons.cmake on a ctest log of four tests (two skipped for the sample files, one for
# a tool, with brackets and a semicolon in its reason; one passed) and checks its report. Run by
# ctest with SOURCE_DIR and WORK set.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/Testing/Temporary")
file(COPY "${SOURCE_DIR}/tests/data/ctest/LastTest.log" DESTINATION "${WORK}/Testing/Temporary")
execute_process(COMMAND "${CMAKE_COMMAND}" -P "${SOURCE_DIR}/tests/skip_reasons.cmake"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
set(expected "Skipped tests, by reason:
  needs the sample files in /s/../shared/samples: 2 tests (Decode.RealPictures, Encode.RealPictures)
  needs /usr/bin/prlimit (util-linux); [a; b]: 1 test (Limits.UnderPrlimit)
")
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "skip report (${rc}):\n${out}\nexpected:\n${expected}")
endif()
