# Fails unless PROGRAM, a Windows program, lets Windows load it at a new address anywhere in the
# 64-bit space and keeps its data from running as code. binutils sets all three by default; a new
# default would drop them without a sound.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "DllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*" flags "${dump}")
foreach(flag IN ITEMS DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
  if(NOT flags MATCHES "\t${flag}\n")
    message(FATAL_ERROR "${PROGRAM} lacks ${flag}:\n${flags}")
  endif()
endforeach()
message(STATUS "${PROGRAM} has DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT")
