# Hardening: dpkg-buildflags' hardening=+all, buffer checks at level 3 in an optimised build unless
# the flags choose one, and a static PIE where the C library can; a fixed list, before a packager's
# flags, which so win. Sets ADDIZIONE_PROCESSOR, and what tests/linux_hardening.cmake must find:
# ADDIZIONE_HARDENING and ADDIZIONE_FORTIFY.
set(ADDIZIONE_HARDENING "")
set(ADDIZIONE_FORTIFY 0)
set(linkage dynamic)
# The target's, never the builder's uname -m: an i386 root on an x86-64 kernel builds for i686.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine OUTPUT_VARIABLE machine
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-.*" "" ADDIZIONE_PROCESSOR "${machine}")
string(TOUPPER "CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}" config_flags)
set(packager " ${CMAKE_CXX_FLAGS} ${${config_flags}}")

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Code and data that nothing uses stay out of the program.
  string(APPEND compile " -ffunction-sections -fdata-sections")
  string(APPEND link " -Wl,--gc-sections")
  # The same bytes from any folder: the optimised builds store no path of the sources.
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "=")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}=.>")
  endif()
  if(ADDIZIONE_STATIC)
    set(linkage static)
  endif()
endif()
if(MINGW)
  # Otherwise the linker writes the time of the link into every build.
  string(APPEND link " -Wl,--no-insert-timestamp")
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  string(APPEND compile " -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time")
  if(ADDIZIONE_PROCESSOR MATCHES "^(x86_64|aarch64|arm)")
    string(APPEND compile " -fstack-clash-protection")
    list(APPEND ADDIZIONE_HARDENING stack-clash)
  endif()
  if(ADDIZIONE_PROCESSOR STREQUAL "x86_64")
    string(APPEND compile " -fcf-protection")
    list(APPEND ADDIZIONE_HARDENING cet)
  elseif(ADDIZIONE_PROCESSOR STREQUAL "aarch64")
    string(APPEND compile " -mbranch-protection=standard")
  endif()
  # Buffer checks work only where the code is optimised: at the level that the flags ask for last,
  # a packager's choice, else at level 3.
  string(REGEX MATCHALL " -O[^ ]*" optimise "${packager}")
  string(REGEX MATCHALL "[ ,]-[DU]_FORTIFY_SOURCE(=[0-9]+)?" fortify "${packager}")
  if(NOT optimise OR optimise MATCHES " -O0$")
    set(ADDIZIONE_FORTIFY 0)
  elseif(NOT fortify)
    set(ADDIZIONE_FORTIFY 3)
    string(APPEND compile " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  elseif(fortify MATCHES "=([0-9]+)$")
    set(ADDIZIONE_FORTIFY ${CMAKE_MATCH_1})
  elseif(fortify MATCHES "-D_FORTIFY_SOURCE$")
    set(ADDIZIONE_FORTIFY 1)
  endif()
  string(APPEND link " -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack")
  # Packed relative relocations, where binutils packs them: fewer for a static PIE to apply to
  # itself as it starts (bench/README.md).
  if(ADDIZIONE_PROCESSOR MATCHES "^(x86_64|i[3-6]86|powerpc64le)$")
    string(APPEND link " -Wl,-z,pack-relative-relocs")
  endif()
  list(APPEND ADDIZIONE_HARDENING relro noexecstack stack-protector)
  if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
  # A static PIE starts from rcrt1.o; the compiler names the file bare where the C library has none.
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=rcrt1.o
                  OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(linkage STREQUAL "static" AND CMAKE_POSITION_INDEPENDENT_CODE AND IS_ABSOLUTE "${rcrt1}")
    set(linkage static-pie)
    list(APPEND ADDIZIONE_HARDENING static pie now)
  elseif(linkage STREQUAL "static")
    # At a fixed address, a static program has no dynamic section and nothing to bind.
    list(APPEND ADDIZIONE_HARDENING static)
  elseif(CMAKE_POSITION_INDEPENDENT_CODE)
    list(APPEND ADDIZIONE_HARDENING pie now)
  endif()
endif()
string(STRIP "${compile} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
string(STRIP "${link} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

# Gives TARGET the linkage chosen above.
function(addizione_link target)
  if(linkage STREQUAL "static-pie")
    # CMake would link a position-independent program with -pie, which undoes -static-pie.
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    target_link_options(${target} PRIVATE -static-pie)
  elseif(linkage STREQUAL "static")
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
