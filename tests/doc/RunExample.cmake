# Runs one example program of a document in a fresh folder, compares what it
# prints with the document's output block, and checks every database file it
# left there.
#   cmake -DPROGRAM=... -DWORK_DIR=... -DEXPECTED=... -DHAS_EXPECTED=TRUE|FALSE
#         -DCHECKER=... -P RunExample.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the example ended with ${code}\n${out}${err}")
endif()
if(HAS_EXPECTED)
  file(READ "${EXPECTED}" expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the example printed\n${out}\ninstead of\n${expected}")
  endif()
endif()
file(GLOB databases "${WORK_DIR}/*.zel")
if(databases)
  execute_process(COMMAND "${CHECKER}" ${databases} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "a database file the example left is damaged\n${out}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
