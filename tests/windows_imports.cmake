# Fails unless PROGRAM imports nothing beyond Windows' own DLLs, so the one file runs anywhere.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(SORT imports CASE INSENSITIVE)
if(NOT imports STREQUAL "KERNEL32.dll;msvcrt.dll")
  message(FATAL_ERROR "${PROGRAM} imports ${imports}, not just KERNEL32.dll and msvcrt.dll")
endif()
message(STATUS "${PROGRAM} imports ${imports}")
