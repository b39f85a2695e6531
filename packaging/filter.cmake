# Runs one filter program from a file to a file, for build steps that would
# otherwise need the shell's redirections:
#   cmake -DFILTER="scdoc" -DINPUT=in -DOUTPUT=out -P filter.cmake
# FILTER is a ;-list: the program and its arguments. A failing program, or one
# that writes on standard error, fails the step and removes the output.
foreach(required FILTER INPUT OUTPUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "filter.cmake: ${required} is not set")
    endif()
endforeach()

execute_process(
    COMMAND ${FILTER}
    INPUT_FILE "${INPUT}"
    OUTPUT_FILE "${OUTPUT}.part"
    ERROR_VARIABLE diagnostics
    RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT diagnostics STREQUAL "")
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "${FILTER} < ${INPUT} failed (${result}):\n${diagnostics}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
