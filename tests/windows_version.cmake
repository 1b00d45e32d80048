# Fails unless PROGRAM carries its manifest (the rights of its caller, made for Windows 10 and 11)
# and a version resource in Italian with file and product version VERSION and the fields that
# Windows shows in the file's properties. windres reads the resources back out of the program.
execute_process(COMMAND ${WINDRES} --input=${PROGRAM} --input-format=coff --output-format=rc
                OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "." ", " numbers "${VERSION}, 0")
foreach(expected IN ITEMS "LANGUAGE 16, 1\n\n1 VERSIONINFO" "FILEVERSION ${numbers}"
                          "PRODUCTVERSION ${numbers}" "BLOCK \"041004E4\""
                          "VALUE \"Translation\", 0x410, 1252"
                          "VALUE \"CompanyName\", \"the addizione authors\""
                          "VALUE \"LegalCopyright\", \"Copyright 2026 the addizione authors\""
                          "VALUE \"FileDescription\", \"Chiede due numeri interi"
                          "VALUE \"FileVersion\", \"${VERSION}\""
                          "VALUE \"ProductVersion\", \"${VERSION}\""
                          "VALUE \"ProductName\", \"addizione\""
                          "1 24 /* RT_MANIFEST */"
                          "name=\"\"addizione\"\" processorArchitecture=\"\"amd64\"\""
                          "version=\"\"${VERSION}.0\"\""
                          "requestedExecutionLevel level=\"\"asInvoker\"\" uiAccess=\"\"false\"\""
                          "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} lacks ${expected} in its resources:\n${resources}")
  endif()
endforeach()
message(STATUS "${PROGRAM} carries its manifest and version ${VERSION}")
