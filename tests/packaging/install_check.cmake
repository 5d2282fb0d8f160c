# Installs the build tree into a fresh prefix and checks what landed there: both programs, their
# manual pages (which man finds and groff formats without a warning), the library with its
# headers, the pkg-config file and the CMake package, all of one version. Then it builds consumer/convert.cpp against
# the installed library twice, through find_package(sqz4imaging) and through pkg-config, and
# checks that each build turns samples/rose.tga into the very bytes the installed sqz4 writes.
# Run by ctest with BUILD_DIR, SOURCE_DIR, WORK, CXX, VERSION, BINDIR, LIBDIR, INCLUDEDIR and
# MANDIR set.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(prefix "${WORK}/prefix")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(file IN ITEMS ${BINDIR}/sqz4 ${BINDIR}/unsqz4 ${MANDIR}/man1/sqz4.1 ${MANDIR}/man1/unsqz4.1
                      ${LIBDIR}/libsqz4imaging.a ${INCLUDEDIR}/sqz4/imaging/base/status.h
                      ${LIBDIR}/pkgconfig/sqz4imaging.pc
                      ${LIBDIR}/cmake/sqz4imaging/sqz4imagingConfig.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Every installed piece names the same version.
foreach(program IN ITEMS sqz4 unsqz4)
  execute_process(COMMAND "${prefix}/${BINDIR}/${program}" --version OUTPUT_VARIABLE out
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\n${program} ${VERSION}, built with ")
    message(FATAL_ERROR "the installed ${program} --version (${rc}) does not name ${VERSION}:\n${out}")
  endif()
endforeach()
file(READ "${prefix}/${LIBDIR}/pkgconfig/sqz4imaging.pc" pc)
file(READ "${prefix}/${MANDIR}/man1/sqz4.1" page)
if(NOT pc MATCHES "\nVersion: ${VERSION}\n" OR NOT page MATCHES "\"sqz4 ${VERSION}\"")
  message(FATAL_ERROR "the pkg-config file or the manual page does not name ${VERSION}")
endif()

# The manual pages.
find_program(MAN man)
find_program(GROFF groff)
foreach(page IN ITEMS sqz4 unsqz4)
  if(MAN)
    run("man -w ${page}" "${MAN}" -M "${prefix}/${MANDIR}" -w ${page})
  endif()
  if(GROFF)
    execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${prefix}/${MANDIR}/man1/${page}.1"
                    ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "groff on ${page}.1 (${rc}):\n${warnings}")
    endif()
  endif()
endforeach()

# What the installed compressor writes at its defaults.
set(source "${SOURCE_DIR}/samples/rose.tga")
execute_process(COMMAND "${prefix}/${BINDIR}/sqz4" "${source}" "${WORK}/by-sqz4.cmp"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 18 OR NOT EXISTS "${WORK}/by-sqz4.cmp")
  message(FATAL_ERROR "the installed sqz4 failed (${rc}):\n${out}")
endif()

function(check_conversion name)
  run("${name}" "${WORK}/${name}" "${source}" "${WORK}/by-${name}.cmp")
  run("comparing what ${name} wrote with what sqz4 wrote" "${CMAKE_COMMAND}" -E compare_files
      "${WORK}/by-sqz4.cmp" "${WORK}/by-${name}.cmp")
endfunction()

# Through the CMake package.
run("configuring against the package" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/packaging/consumer"
    -B "${WORK}/consumer" "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_COMPILER=${CXX}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${WORK}")
run("building against the package" "${CMAKE_COMMAND}" --build "${WORK}/consumer")
file(RENAME "${WORK}/convert" "${WORK}/convert-cmake")
check_conversion(convert-cmake)

# Through pkg-config.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  run("pkg-config" "${PKG_CONFIG}" --cflags --libs sqz4imaging)
  execute_process(COMMAND "${PKG_CONFIG}" --cflags --libs sqz4imaging OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("building with pkg-config's flags" "${CXX}" "${SOURCE_DIR}/tests/packaging/consumer/convert.cpp"
      -o "${WORK}/convert-pkgconfig" ${flags})
  check_conversion(convert-pkgconfig)
elseif("$ENV{SQZ4_REQUIRE_PEERS}" STREQUAL "1")
  message(FATAL_ERROR "missing peer: pkg-config (pkg-config)")
else()
  message(NOTICE "pkg-config not found: the pkg-config file was not tried")
endif()

file(REMOVE_RECURSE "${WORK}")
