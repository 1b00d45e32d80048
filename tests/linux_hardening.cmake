# Fails unless PROGRAM, an ELF file, keeps what protects it from a memory fault turned into an
# exploit: position-independent code, so that the kernel loads it at a new address in every run; no
# interpreter when STATIC is true, so that it needs no file of the system; a segment that turns
# read-only once the relocations are done, all of them done at start-up; and a stack that cannot
# run code. A new compiler or linker default would drop any of them without a sound.
execute_process(COMMAND ${READELF} --wide --file-header --program-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
set(faults "")
macro(expect pattern fault)
  if(NOT elf MATCHES "${pattern}")
    list(APPEND faults "${fault}")
  endif()
endmacro()
expect("Type: +DYN " "is not position-independent (its type is not DYN)")
expect("\n +GNU_RELRO " "has no RELRO segment")
expect("\\(FLAGS(_1)?\\)[^\n]* (BIND_)?NOW" "binds its symbols lazily (no BIND_NOW)")
expect("\n +GNU_STACK( +0x[0-9a-f]+)+ RW " "has a stack that can run code")
if(STATIC AND elf MATCHES "\n +INTERP ")
  list(APPEND faults "needs an interpreter")
endif()
if(faults)
  list(JOIN faults ", " faults)
  message(FATAL_ERROR "${PROGRAM} ${faults}:\n${elf}")
endif()
message(STATUS "${PROGRAM} is position-independent, with RELRO, immediate binding and a stack that "
               "cannot run code")
