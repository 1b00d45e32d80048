# addizione_notices(OUTPUT FILE BUILT_USING FILE COMPILER CXX SYSTEM NAME PROGRAM NAME
#                   [RUNTIMES ARCHIVE...] [LICENCES NAME...] [C_COPYRIGHT]): run as the program
# is installed, and so as cpack stages it, since only a package needs them. OUTPUT: the notices of
# the runtimes in the static program, each named by the Debian source, at its version, of the
# file that CXX links; then the licence texts: each NAME of /usr/share/common-licenses, with
# C_COPYRIGHT the C runtime's copyright file, and GCC's Runtime Library Exception. Those are the
# system's packages', so a missing one stops the install here, named with its package.
# BUILT_USING: those sources, for the Debian package's Built-Using, written only where dpkg names
# all.
function(addizione_notices)
  cmake_parse_arguments(PARSE_ARGV 0 arg "C_COPYRIGHT"
                        "OUTPUT;BUILT_USING;COMPILER;SYSTEM;PROGRAM" "RUNTIMES;LICENCES")
  set(packages "")
  set(sources "")
  foreach(file IN LISTS arg_RUNTIMES)
    execute_process(COMMAND "${arg_COMPILER}" -print-file-name=${file} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${path}" path)
    execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owner ERROR_QUIET)
    string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}\n" "${owner}"
                    OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET)
    string(REGEX REPLACE "\n.*" "" source "${source}")
    if(NOT failed)
      list(APPEND packages ${owner})
      list(APPEND sources "${source}")
    endif()
  endforeach()

  # Each text the notices hold, and what gives it, for the message where one is missing.
  set(texts "")
  set(givers "")
  foreach(licence IN LISTS arg_LICENCES)
    list(APPEND texts "/usr/share/common-licenses/${licence}")
    list(APPEND givers "Debian's base-files package")
  endforeach()
  set(runtime "(the toolchain's; no dpkg could name its version)")
  set(compiler "${runtime}")
  set(exception_file "")
  file(REMOVE "${arg_BUILT_USING}")
  list(LENGTH packages named)
  list(LENGTH arg_RUNTIMES wanted)
  if(wanted GREATER 0 AND named EQUAL wanted)
    list(GET packages 0 c_package)
    list(GET packages 1 cxx_package)
    list(GET sources 0 runtime)
    list(GET sources 1 compiler)
    if(arg_C_COPYRIGHT)
      list(APPEND texts "/usr/share/doc/${c_package}/copyright")
      list(APPEND givers "the package ${c_package}")
    endif()
    # The GCC Runtime Library Exception, as Debian's GCC states it.
    set(exception_file "/usr/share/doc/${cxx_package}/copyright")
    list(REMOVE_DUPLICATES sources)
    list(SORT sources)
    list(TRANSFORM sources REPLACE "^([^ ]+) (.*)$" "\\1 (= \\2)")
    list(JOIN sources ", " using)
    file(WRITE "${arg_BUILT_USING}" "${using}\n")
  endif()

  set(template "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NOTICES.${arg_SYSTEM}.in")
  if(NOT EXISTS "${template}")
    message(FATAL_ERROR "No notices are written for ${arg_SYSTEM}: there is no ${template}.")
  endif()
  # Every text is looked for before any is read, so that one message names all that are missing.
  set(missing "")
  foreach(text giver IN ZIP_LISTS texts givers)
    if(NOT EXISTS "${text}")
      string(APPEND missing "    ${text}, which ${giver} gives\n")
    endif()
  endforeach()
  if(exception_file AND NOT EXISTS "${exception_file}")
    string(APPEND missing "    ${exception_file}, which the package ${cxx_package} gives\n")
  endif()
  if(missing)
    message(FATAL_ERROR "The notices of the program's runtimes hold licence texts that are not "
                        "on this system:\n\n${missing}\nNothing is installed or packed without "
                        "them.")
  endif()

  # The templates name the program, and each runtime at its version.
  set(PROJECT_NAME "${arg_PROGRAM}")
  set(CMAKE_EXECUTABLE_SUFFIX "")
  if(arg_SYSTEM STREQUAL "windows")
    set(CMAKE_EXECUTABLE_SUFFIX .exe)
  endif()
  file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/NOTICES.in" text)
  file(READ "${template}" components)
  string(CONFIGURE "${text}${components}" text @ONLY)
  foreach(licence IN LISTS texts)
    file(READ "${licence}" body)
    string(APPEND text "\n${licence}\n\n${body}")
  endforeach()
  if(exception_file)
    file(READ "${exception_file}" exception)
    string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\\."
           exception "${exception}")
    if(exception)
      string(APPEND text "\n${exception}\n")
    endif()
  endif()
  file(WRITE "${arg_OUTPUT}" "${text}")
endfunction()
