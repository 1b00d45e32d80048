# Hardening and linking. Each flag is asked of the toolchain before it is used, and configure says
# once what the program gets and what it lacks. The compile and link flags are the ones Debian 13's
# dpkg-buildflags gives a package built with hardening=+all on the same processor; the program is
# then linked statically where the toolchain can, as a static PIE where its C library can.
#
# Sets ADDIZIONE_LINKAGE (static-pie, static or dynamic), ADDIZIONE_HARDENING_EXPECT, the
# properties tests/linux_hardening.cmake must find in the built program, and
# ADDIZIONE_FORTIFY_EXPECT, the level of buffer checks it must find (that of the flags, where
# unset). addizione_link(TARGET)
# gives the program its linkage once the target exists.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(CMAKE_REQUIRED_QUIET ON)

# Each check asks the toolchain one question, which no setting of the project's may answer instead:
# warnings as errors would fail a check on an argument the compiler calls unused, position-
# independent code would add -fPIE and -pie, or -no-pie, to each test link, and the build type's
# flags (a sanitizer's, say) are no part of the question. So the checks run with the flags the
# user gave less -Werror, no position-independent code and a configuration that has no flags of its
# own; all of it is put back once they are done.
set(cxx_flags "${CMAKE_CXX_FLAGS}")
string(REGEX REPLACE "(^| )-Werror( |$)" " " CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
if(DEFINED CACHE{CMAKE_POSITION_INDEPENDENT_CODE})
  set(cached_pic "$CACHE{CMAKE_POSITION_INDEPENDENT_CODE}")
  unset(CMAKE_POSITION_INDEPENDENT_CODE CACHE)
endif()
if(DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
  set(pic "${CMAKE_POSITION_INDEPENDENT_CODE}")
  unset(CMAKE_POSITION_INDEPENDENT_CODE)
endif()
set(CMAKE_TRY_COMPILE_CONFIGURATION AddizioneCheck)
# GCC and Clang for ELF systems get the hardening below, and position-independent code unless the
# user turns it off.
set(elf_toolchain OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE)
  set(elf_toolchain ON)
endif()
set(wants_pic ${elf_toolchain})
if(DEFINED cached_pic)
  set(wants_pic "${cached_pic}")
elseif(DEFINED pic)
  set(wants_pic "${pic}")
endif()

set(ADDIZIONE_LINKAGE dynamic)
set(ADDIZIONE_HARDENING_EXPECT "")
unset(ADDIZIONE_FORTIFY_EXPECT)
set(summary "")

# Adds each flag to every compile where the compiler takes them all, and reports it as WHAT.
function(harden_compile what)
  string(MAKE_C_IDENTIFIER "ADDIZIONE_CXX${ARGN}" taken)
  check_cxx_compiler_flag("${ARGN}" ${taken})
  if(${taken})
    add_compile_options(${ARGN})
    set(outcome "yes, ${ARGN}")
  else()
    set(outcome "no, the compiler does not take ${ARGN}")
  endif()
  string(REPLACE ";" " " outcome "${outcome}")
  set(summary "${summary}\n  ${what}: ${outcome}" PARENT_SCOPE)
endfunction()

# Adds the linker option -z KEYWORD where the linker takes it, and reports it as WHAT. A linker
# only warns of a -z option it lacks, so the check makes that warning fatal. The outcome is cached
# as ADDIZIONE_Z_KEYWORD.
function(harden_link what keyword)
  string(MAKE_C_IDENTIFIER "ADDIZIONE_Z_${keyword}" taken)
  check_linker_flag(CXX LINKER:--fatal-warnings,-z,${keyword} ${taken})
  if(${taken})
    add_link_options(LINKER:-z,${keyword})
    set(outcome "yes, -z ${keyword}")
  else()
    set(outcome "no, the linker does not take -z ${keyword}")
  endif()
  set(summary "${summary}\n  ${what}: ${outcome}" PARENT_SCOPE)
endfunction()

# The level of buffer checks (_FORTIFY_SOURCE) that the C library puts in effect for a compile with
# the build type's flags and FLAGS: 0 where none, as without optimisation.
function(fortify_level result flags)
  set(CMAKE_CXX_FLAGS "${flags}")
  foreach(level IN ITEMS 3 2 1)
    # glibc's headers set __USE_FORTIFY_LEVEL to the level they put in effect.
    string(CONCAT probe "#include <cstdio>\n"
                  "#if !defined __USE_FORTIFY_LEVEL || __USE_FORTIFY_LEVEL < ${level}\n"
                  "#error\n#endif\nint main() {}\n")
    try_compile(in_effect SOURCE_FROM_CONTENT fortify.cpp "${probe}" NO_CACHE)
    if(in_effect)
      set(${result} ${level} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} 0 PARENT_SCOPE)
endfunction()

# Whether the compiler defines MACRO for a compile with the build type's flags and FLAGS.
function(defines result macro flags)
  set(CMAKE_CXX_FLAGS "${flags}")
  try_compile(${result} SOURCE_FROM_CONTENT defines.cpp
              "#ifndef ${macro}\n#error\n#endif\nint main() {}\n" NO_CACHE)
  set(${result} ${${result}} PARENT_SCOPE)
endfunction()

macro(report what outcome)
  string(APPEND summary "\n  ${what}: ${outcome}")
endmacro()

# Debian's name for the processor decides which of its per-processor flags apply.
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(processor MATCHES "^(x86_64|amd64)$")
  set(processor amd64)
elseif(processor MATCHES "^(aarch64|arm64)")
  set(processor arm64)
elseif(processor MATCHES "^(i[3-6]86|x86)$")
  set(processor i386)
elseif(processor MATCHES "^arm")
  set(processor arm)
endif()

if(ADDIZIONE_STATIC AND NOT MSVC)
  check_linker_flag(CXX -static ADDIZIONE_LINKS_STATIC)
endif()

if(elf_toolchain)
  # The strong stack protector, unless the one for every function is in effect already.
  defines(ssp_all_by_default __SSP_ALL__ "")
  defines(ssp_all __SSP_ALL__ "${CMAKE_CXX_FLAGS}")
  if(ssp_all AND ssp_all_by_default)
    report("stack protector" "yes, every function's, from the compiler's default")
  elseif(ssp_all)
    report("stack protector" "yes, every function's, from the user's flags")
  else()
    harden_compile("stack protector" -fstack-protector-strong)
  endif()
  if(processor MATCHES "^(amd64|arm64|arm)$")
    harden_compile("stack clash protection" -fstack-clash-protection)
  else()
    report("stack clash protection" "no, Debian uses it on amd64, arm64 and armhf only")
  endif()
  if(processor STREQUAL "amd64")
    harden_compile("branch protection" -fcf-protection)
  elseif(processor STREQUAL "arm64")
    harden_compile("branch protection" -mbranch-protection=standard)
  else()
    report("branch protection" "no, Debian uses it on amd64 and arm64 only")
  endif()
  harden_compile("format checks" -Wformat -Werror=format-security)
  harden_compile("date and time macros flagged" -Wdate-time)
  # Buffer checks: the highest level that the compiler and the C library give, but never lower
  # than what the user's flags or the compiler's default already give.
  if(CMAKE_BUILD_TYPE)
    set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
  elseif(CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
  endif()
  fortify_level(by_default "")
  fortify_level(in_effect "${CMAKE_CXX_FLAGS}")
  set(best 0)
  foreach(level IN ITEMS 3 2)
    if(level LESS_EQUAL ADDIZIONE_FORTIFY AND best EQUAL 0)
      fortify_level(given "${CMAKE_CXX_FLAGS} -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
      if(given EQUAL level)
        set(best ${level})
      endif()
    endif()
  endforeach()
  if(best GREATER in_effect)
    set(ADDIZIONE_FORTIFY_LEVEL ${best})
    set(fortify -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${best})
    if(CMAKE_CONFIGURATION_TYPES)
      add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${fortify}>")
      report("buffer checks"
             "level ${best} in the optimised configurations, -D_FORTIFY_SOURCE=${best}")
    else()
      add_compile_options(${fortify})
      report("buffer checks" "yes, level ${best}, -D_FORTIFY_SOURCE=${best}")
    endif()
  elseif(in_effect GREATER 0)
    set(ADDIZIONE_FORTIFY_LEVEL ${in_effect})
    set(from "the user's flags")
    if(by_default EQUAL in_effect)
      set(from "the compiler's default")
    endif()
    report("buffer checks" "yes, level ${in_effect}, from ${from}")
  else()
    set(ADDIZIONE_FORTIFY_LEVEL 0)
    defines(optimised __OPTIMIZE__ "${CMAKE_CXX_FLAGS}")
    if(ADDIZIONE_FORTIFY LESS 2)
      report("buffer checks" "no, ADDIZIONE_FORTIFY is ${ADDIZIONE_FORTIFY}")
    elseif(NOT optimised)
      report("buffer checks" "no, the build is not optimised")
    else()
      report("buffer checks" "no, the C library has none")
    endif()
  endif()
  set(CMAKE_TRY_COMPILE_CONFIGURATION AddizioneCheck)

  harden_link("read-only relocations" relro)
  harden_link("immediate binding" now)
  # Some start files of Debian's would otherwise ask for a stack that can run code.
  harden_link("stack that cannot run code" noexecstack)
  # Fewer relocations for the program to apply to itself as it starts.
  harden_link("packed relative relocations" pack-relative-relocs)
  foreach(keyword IN ITEMS relro noexecstack)
    if(ADDIZIONE_Z_${keyword})
      list(APPEND ADDIZIONE_HARDENING_EXPECT ${keyword})
    endif()
  endforeach()

  # Position-independent code, so that the kernel loads the program at a new address in every run,
  # unless the user turns it off.
  check_pie_supported(LANGUAGES CXX)
  set(pie OFF)
  if(wants_pic AND CMAKE_CXX_LINK_PIE_SUPPORTED)
    set(pie ON)
  endif()
  # A static PIE starts from rcrt1.o; the compiler names the file bare when it finds none.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(ADDIZIONE_STATIC)
    set(why "")
    if(NOT ADDIZIONE_LINKS_STATIC)
      set(why "the toolchain cannot link a static program")
    elseif(NOT wants_pic)
      set(why "position-independent code is turned off")
    elseif(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
      set(why "the toolchain cannot link a PIE")
    elseif(NOT IS_ABSOLUTE "${rcrt1}")
      set(why "the C library has no rcrt1.o")
    else()
      # Objects compiled as the program's are, linked with -static-pie alone.
      string(REPLACE ";" " " CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_COMPILE_OPTIONS_PIE}")
      check_linker_flag(CXX -static-pie ADDIZIONE_STATIC_PIE)
      unset(CMAKE_REQUIRED_FLAGS)
      if(NOT ADDIZIONE_STATIC_PIE)
        set(why "the linker does not take -static-pie")
      endif()
    endif()
    if(NOT why)
      set(ADDIZIONE_LINKAGE static-pie)
      report("static PIE" "yes, -static-pie")
    elseif(ADDIZIONE_LINKS_STATIC)
      set(ADDIZIONE_LINKAGE static)
      report("static PIE" "no, ${why}; linked statically at a fixed address")
    else()
      report("static PIE" "no, ${why}; linked dynamically")
    endif()
  elseif(pie)
    report("PIE" "yes, linked dynamically")
  else()
    report("PIE" "no, position-independent code is turned off or not supported")
  endif()
  # Debian's C library has rcrt1.o on these processors, so the program must come out a static PIE
  # there, whatever the checks concluded: one that failed for a reason of its own fails the tests
  # rather than quietly cost the program its random address. Only the user's choice is excepted.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE machine
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(processor MATCHES "^(amd64|arm64|i386)$" AND machine MATCHES "-linux-gnu$" AND ADDIZIONE_STATIC
     AND wants_pic)
    list(APPEND ADDIZIONE_HARDENING_EXPECT pie static)
  endif()
  # A static program at a fixed address has no dynamic section: it has nothing to bind.
  if(ADDIZIONE_LINKAGE STREQUAL "static-pie")
    list(APPEND ADDIZIONE_HARDENING_EXPECT pie static)
  elseif(ADDIZIONE_LINKAGE STREQUAL "static")
    list(APPEND ADDIZIONE_HARDENING_EXPECT static)
  elseif(pie)
    list(APPEND ADDIZIONE_HARDENING_EXPECT pie)
  endif()
  list(REMOVE_DUPLICATES ADDIZIONE_HARDENING_EXPECT)
  if(ADDIZIONE_Z_now AND NOT ADDIZIONE_LINKAGE STREQUAL "static")
    list(APPEND ADDIZIONE_HARDENING_EXPECT now)
  endif()
  if(ssp_all OR ADDIZIONE_CXX_fstack_protector_strong)
    list(APPEND ADDIZIONE_HARDENING_EXPECT stack-protector)
  endif()
  # A build that makes a download must come out with the downloads' hardening, whatever the checks
  # found: one that failed for a reason of its own then fails the tests, rather than drop the flag
  # from the build and from what the tests expect alike.
  if(ADDIZIONE_DOWNLOAD)
    set(ADDIZIONE_HARDENING_EXPECT static relro noexecstack stack-protector)
    if(IS_ABSOLUTE "${rcrt1}")
      list(APPEND ADDIZIONE_HARDENING_EXPECT pie now)
    endif()
    set(ADDIZIONE_FORTIFY_EXPECT 3)
    list(JOIN ADDIZIONE_HARDENING_EXPECT ", " expected)
    report("what the tests expect" "a download's: ${expected}, buffer checks at level 3")
  endif()
elseif(ADDIZIONE_STATIC AND MSVC)
  set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  set(ADDIZIONE_LINKAGE static)
elseif(ADDIZIONE_LINKS_STATIC)
  set(ADDIZIONE_LINKAGE static)
endif()

# Code and data that nothing uses are left out of the linked program, for a smaller download.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  check_cxx_compiler_flag("-ffunction-sections;-fdata-sections" ADDIZIONE_CXX_SECTIONS)
  check_linker_flag(CXX LINKER:--gc-sections ADDIZIONE_GC_SECTIONS)
  if(ADDIZIONE_CXX_SECTIONS AND ADDIZIONE_GC_SECTIONS)
    add_compile_options(-ffunction-sections -fdata-sections)
    add_link_options(LINKER:--gc-sections)
    report("unused sections dropped" "yes, -ffunction-sections -fdata-sections --gc-sections")
  else()
    report("unused sections dropped" "no, the toolchain does not take --gc-sections")
  endif()
endif()

# The list of every file the linker reads, from which the build record names the libraries behind
# the program's bytes. CMake 3.27 and later pass the linker a list of their own behind the
# project's, and the linker writes only the last: CMake's is turned off.
set(CMAKE_LINK_DEPENDS_USE_LINKER FALSE)
set(ADDIZIONE_LINK_INPUTS "")
if(NOT MSVC)
  check_linker_flag(CXX LINKER:--dependency-file=${CMAKE_CURRENT_BINARY_DIR}/check.d
                    ADDIZIONE_LINKER_LISTS_INPUTS)
  if(ADDIZIONE_LINKER_LISTS_INPUTS)
    set(ADDIZIONE_LINK_INPUTS ${CMAKE_CURRENT_BINARY_DIR}/addizione.link.d)
  endif()
endif()

# The project's settings again, for the program.
set(CMAKE_CXX_FLAGS "${cxx_flags}")
unset(CMAKE_TRY_COMPILE_CONFIGURATION)
if(DEFINED cached_pic)
  set(CMAKE_POSITION_INDEPENDENT_CODE "${cached_pic}" CACHE BOOL "Position-independent code")
elseif(DEFINED pic OR elf_toolchain)
  set(CMAKE_POSITION_INDEPENDENT_CODE "${wants_pic}")
endif()

if(summary)
  message(STATUS "addizione for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}, built with "
                 "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}:${summary}")
endif()
unset(summary)
unset(CMAKE_REQUIRED_QUIET)

# Gives TARGET the linkage chosen above, and the linker's list of its inputs.
function(addizione_link target)
  if(ADDIZIONE_LINKAGE STREQUAL "static-pie")
    # Relocates itself as it starts: still one file that needs nothing of the system, and still
    # loaded at a new address in every run. CMake would link a position-independent program with
    # -pie, which undoes -static-pie, so the program sets its own flags.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_link_options(${target} PRIVATE -static-pie)
  elseif(ADDIZIONE_LINKAGE STREQUAL "static" AND NOT MSVC)
    # Static at a fixed address: with neither -pie, which would make it neither, nor -no-pie, which
    # some compilers call unused beside -static.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_link_options(${target} PRIVATE -static)
  endif()
  if(ADDIZIONE_LINK_INPUTS)
    target_link_options(${target} PRIVATE LINKER:--dependency-file=${ADDIZIONE_LINK_INPUTS})
  endif()
  if(MINGW)
    # Otherwise the linker writes the time of the link into the header of every build.
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endfunction()
