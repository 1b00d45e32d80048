# Fails unless PROGRAM carries a version resource with file and product version VERSION, as Windows
# shows them in the file's properties. windres reads the resources back out of the built program.
execute_process(COMMAND ${WINDRES} --input=${PROGRAM} --input-format=coff --output-format=rc
                OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "." ", " numbers "${VERSION}, 0")
foreach(expected IN ITEMS "FILEVERSION ${numbers}" "PRODUCTVERSION ${numbers}"
                          "VALUE \"FileVersion\", \"${VERSION}\""
                          "VALUE \"ProductVersion\", \"${VERSION}\""
                          "VALUE \"ProductName\", \"addizione\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} lacks ${expected} in its resources:\n${resources}")
  endif()
endforeach()
message(STATUS "${PROGRAM} carries version ${VERSION}")
