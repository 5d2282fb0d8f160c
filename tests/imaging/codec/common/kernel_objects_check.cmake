# Checks that the per-instruction-set kernel files define no code the linker could share with
# other files: each may export only its kernel-table function; every other function (inline
# functions, template instances) must be local to the file, else a copy compiled for AVX2 could
# serve a caller on a processor without it; nor may they run code when the program starts (a
# static initialiser), before any processor check. Data symbols (such as the exception personality
# reference sanitizer builds add) hold no instructions and may be shared. Run by ctest with NM
# and OBJECTS set.
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.*)$")
      set(kind ${CMAKE_MATCH_1})
      set(name ${CMAKE_MATCH_2})
      if(name MATCHES "^_GLOBAL__sub_I")
        message(FATAL_ERROR "${object} has a static initialiser (${name})")
      endif()
      if(NOT kind MATCHES "^[TWi]$")
        continue()  # local, or data
      endif()
      if(kind STREQUAL "T" AND name MATCHES "_kernels_(sse2|ssse3|avx2)")
        continue()  # the one exported table function
      endif()
      message(FATAL_ERROR "${object} defines the shared symbol ${name} (${kind})")
    endif()
  endforeach()
endforeach()
message(STATUS "kernel objects checked: ${OBJECTS}")
