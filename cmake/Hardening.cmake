# Hardening: the flags that Debian's dpkg-buildflags gives a package with hardening=+all, buffer
# checks at level 3 unless the flags choose a level, and the program linked as a static PIE where
# the C library can. The list is fixed, so that a toolchain that lacks a flag fails the build
# rather than quietly ship a weaker program. Sets ADDIZIONE_HARDENING, what
# tests/linux_hardening.cmake must find in the program, and ADDIZIONE_FORTIFY, the level of
# buffer checks it must find.
set(ADDIZIONE_HARDENING "")
set(ADDIZIONE_FORTIFY 0)
set(linkage dynamic)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # Code and data that nothing uses stay out of the program.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(LINKER:--gc-sections)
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
  add_link_options(LINKER:--no-insert-timestamp)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
  if(processor MATCHES "^(x86_64|amd64|aarch64|arm64|arm)")
    add_compile_options(-fstack-clash-protection)
    list(APPEND ADDIZIONE_HARDENING stack-clash)
  endif()
  if(processor MATCHES "^(x86_64|amd64)$")
    add_compile_options(-fcf-protection)
    list(APPEND ADDIZIONE_HARDENING cet)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
  # Buffer checks in the optimised builds, where they work: at the level that the flags ask for,
  # a packager's choice, else at level 3.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(CMAKE_CXX_FLAGS MATCHES ".*-D_FORTIFY_SOURCE=([0-9])")
      set(ADDIZIONE_FORTIFY ${CMAKE_MATCH_1})
    else()
      set(ADDIZIONE_FORTIFY 3)
      add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
    endif()
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
  # Packed relative relocations, where binutils packs them: fewer for a static PIE to apply to
  # itself as it starts (bench/README.md).
  if(processor MATCHES "^(x86_64|amd64|i[3-6]86|ppc64le)$")
    add_link_options(LINKER:-z,pack-relative-relocs)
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
