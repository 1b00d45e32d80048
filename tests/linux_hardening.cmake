# Fails unless PROGRAM, an ELF file, has each property in EXPECT, the ones configure found its
# toolchain could give it, that keep a memory fault from turning into an exploit: pie,
# position-independent code, so that the kernel loads it at a new address in every run; static, no
# interpreter, so that it needs no file of the system; relro, a segment that turns read-only once
# the relocations are done; now, all of them done at start-up; noexecstack, a stack that cannot run
# code. A new compiler or linker default would drop any of them without a sound. It also fails
# unless PROBE, an object compiled with the program's flags, has the checked copies of buffer
# checks at level FORTIFY (0 for none) and no more: as its symbols show its calls, __strcpy_chk
# from level 1, __memcpy_chk into a buffer sized when running from level 3; and, where EXPECT
# names stack-protector, a canary on a stack that holds an array (a call of __stack_chk_fail); and
# stack-clash, the switch of stack clash protection recorded in it; cet, its CET marks.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} --wide --file-header --program-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE elf COMMAND_ERROR_IS_FATAL ANY)
set(faults "")
macro(expect property pattern fault)
  if("${property}" IN_LIST EXPECT AND NOT elf MATCHES "${pattern}")
    list(APPEND faults "${fault}")
  endif()
endmacro()
expect(pie "Type: +DYN " "is not position-independent (its type is not DYN)")
expect(relro "\n +GNU_RELRO " "has no RELRO segment")
expect(now "\\(FLAGS(_1)?\\)[^\n]* (BIND_)?NOW" "binds its symbols lazily (no BIND_NOW)")
expect(noexecstack "\n +GNU_STACK( +0x[0-9a-f]+)+ RW " "has a stack that can run code")
if("static" IN_LIST EXPECT AND elf MATCHES "\n +INTERP ")
  list(APPEND faults "needs an interpreter")
endif()
if(PROBE)
  # readelf, where nm would read an LTO object's intermediate code in place of its machine code.
  execute_process(COMMAND ${READELF} --wide --symbols ${PROBE} OUTPUT_VARIABLE calls
                  COMMAND_ERROR_IS_FATAL ANY)
  set(level 0)
  if(calls MATCHES "__memcpy_chk")
    set(level 3)
  elseif(calls MATCHES "__strcpy_chk")
    set(level "1 or 2")
  endif()
  set(expected 0)
  if(FORTIFY EQUAL 3)
    set(expected 3)
  elseif(FORTIFY GREATER 0)
    set(expected "1 or 2")
  endif()
  if(NOT level STREQUAL expected)
    list(APPEND faults "gets buffer checks at level ${level}, not ${FORTIFY}")
  endif()
  if("stack-protector" IN_LIST EXPECT AND NOT calls MATCHES "__stack_chk_fail")
    list(APPEND faults "has no stack protector (no call of __stack_chk_fail)")
  endif()
  # Stack clash protection leaves no mark but the switch; CET marks each object it compiled.
  execute_process(COMMAND ${READELF} --wide --notes --string-dump=.GCC.command.line ${PROBE}
                  OUTPUT_VARIABLE marks ERROR_QUIET)
  if("stack-clash" IN_LIST EXPECT AND NOT marks MATCHES "-fstack-clash-protection")
    list(APPEND faults "is compiled without stack clash protection")
  endif()
  if("cet" IN_LIST EXPECT AND NOT marks MATCHES "x86 feature: IBT, SHSTK")
    list(APPEND faults "is compiled without CET (no IBT and SHSTK)")
  endif()
  list(APPEND EXPECT "buffer checks at level ${FORTIFY}")
endif()
if(faults)
  list(JOIN faults ", " faults)
  message(FATAL_ERROR "${PROGRAM} ${faults}:\n${elf}")
endif()
list(JOIN EXPECT ", " EXPECT)
message(STATUS "${PROGRAM} has what it should: ${EXPECT}")
