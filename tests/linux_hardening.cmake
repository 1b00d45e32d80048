# Fails unless PROGRAM, an ELF file, keeps what protects it from a memory fault turned into an
# exploit: position-independent code, so that the kernel loads it at a new address in every run; no
# interpreter when STATIC is true, so that it needs no file of the system; a segment that turns
# read-only once the relocations are done, all of them done at start-up; and a stack that cannot
# run code. A new compiler or linker default would drop any of them without a sound.
execute_process(COMMAND ${READELF} --wide --file-header --program-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
set(missing "")
macro(expect what pattern)
  if(NOT elf MATCHES "${pattern}")
    list(APPEND missing "${what}")
  endif()
endmacro()
expect("position-independent code (type DYN)" "Type: +DYN ")
expect("a RELRO segment" "\n +GNU_RELRO ")
expect("immediate binding (BIND_NOW)" "\\(FLAGS(_1)?\\)[^\n]* (BIND_)?NOW")
expect("a stack that cannot run code" "\n +GNU_STACK( +0x[0-9a-f]+)+ RW ")
if(STATIC AND elf MATCHES "\n +INTERP ")
  list(APPEND missing "no interpreter")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${PROGRAM} lacks ${missing}:\n${elf}")
endif()
message(STATUS "${PROGRAM} is position-independent, with RELRO, immediate binding and a stack that "
               "cannot run code")
