# Included by Package.cmake once the zip or the tarball is written: leaves beside it a build record,
# RECORD_NAME.buildinfo, in the form of the .buildinfo that dpkg-buildpackage writes for the Debian
# package. It names the
# exact version of every Debian package whose files made the zip's bytes, so that anyone can
# rebuild it or tell why their own bytes differ. It reads
# these CPACK_ADDIZIONE_ variables: RECORD_CXX, the compiler; RECORD_TOOLS, the other programs that
# made the bytes; RECORD_FILES, programs that only copy or fill in files, whose libraries shape no
# byte; RECORD_LINK_INPUTS, the linker's list of the files it read; RECORD_SOURCES, the program's
# sources; RECORD_OWN, the project's folders; RECORD_NAME; ARCHITECTURE, the packages';
# BUILD_ARCHITECTURE;
# COMMIT, the commit built; and RECORD, whether to write one at all (where dpkg-query is there to
# name the packages). It also names the packages of the licence texts and copyright files that
# went into the notices.

if(NOT CPACK_ADDIZIONE_RECORD)
  return()
endif()
if(NOT EXISTS "${CPACK_ADDIZIONE_RECORD_LINK_INPUTS}")
  message(FATAL_ERROR "No build record can be written: the linker left no list of the files "
                      "it read ('${CPACK_ADDIZIONE_RECORD_LINK_INPUTS}'), so the record could not "
                      "name the libraries in the program.")
endif()

# The compiler's own parts, which it finds itself.
set(tools ${CPACK_ADDIZIONE_RECORD_CXX} ${CPACK_ADDIZIONE_RECORD_TOOLS})
foreach(part IN ITEMS cc1plus collect2 as ld)
  execute_process(COMMAND ${CPACK_ADDIZIONE_RECORD_CXX} -print-prog-name=${part}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${path}")
    find_program(path "${path}" NO_CACHE REQUIRED)
  endif()
  list(APPEND tools "${path}")
endforeach()

file(STRINGS "${CPACK_TOPLEVEL_DIRECTORY}/notices.read" notices_read)
list(REMOVE_DUPLICATES notices_read)

execute_process(
  COMMAND ${CPACK_ADDIZIONE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/buildinfo.py
          "${CPACK_PACKAGE_DIRECTORY}/${CPACK_ADDIZIONE_RECORD_NAME}.buildinfo"
          --field Format=1.0 --field Source=${CPACK_PACKAGE_NAME}
          --field Binary=${CPACK_PACKAGE_NAME} --field Version=${CPACK_PACKAGE_VERSION}
          "--field=Git-Commit=${CPACK_ADDIZIONE_COMMIT}"
          --field Architecture=${CPACK_ADDIZIONE_ARCHITECTURE}
          --field Build-Architecture=${CPACK_ADDIZIONE_BUILD_ARCHITECTURE}
          --date $ENV{SOURCE_DATE_EPOCH} --package ${packages} --tool ${tools}
          --file ${CPACK_ADDIZIONE_RECORD_FILES} ${notices_read} --own ${CPACK_ADDIZIONE_RECORD_OWN}
          --link-inputs ${CPACK_ADDIZIONE_RECORD_LINK_INPUTS}
          --compile ${CPACK_ADDIZIONE_RECORD_CXX} -std=c++20 ${CPACK_ADDIZIONE_RECORD_SOURCES}
  COMMAND_ERROR_IS_FATAL ANY)
