# Run by cpack's External generator on the staged tree: packs the program, its documents and its
# notices in the Linux tarball, or the Windows zip and MSI, with every mode, time, owner and order
# pinned; the time is the newest changelog entry's, as Debian's tools take it.
set(source "${CPACK_ADDIZIONE_SOURCE_DIR}")
# CTest renames its log once a run ends; CMake 3.25's workflow packs after Ctrl-C ends the tests.
if(EXISTS "${CPACK_ADDIZIONE_BINARY_DIR}/Testing/Temporary/LastTest.log.tmp")
  message(FATAL_ERROR "The last test run in ${CPACK_ADDIZIONE_BINARY_DIR} did not end: nothing "
                      "is packed until the tests have run again.")
endif()
set(name "${CPACK_PACKAGE_FILE_NAME}")
# Only the Debian build's program makes the download: a tarball of another has a name of its own.
if(CPACK_ADDIZIONE_FORMAT STREQUAL "tar.gz" AND NOT CPACK_ADDIZIONE_PROGRAM)
  string(APPEND name "-local")
endif()
set(top "${CPACK_TOPLEVEL_DIRECTORY}/pack")
set(folder "${top}/${name}")
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch)
  file(STRINGS "${source}/debian/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" stamped "${trailer}")
  execute_process(COMMAND date -u -d "${stamped}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
# strip writes the time into a Windows program's header.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
file(REMOVE_RECURSE "${top}")
file(MAKE_DIRECTORY "${folder}")

# The program as built and stripped here, or CPACK_ADDIZIONE_PROGRAM as it is (Debian's, or signed).
if(CPACK_ADDIZIONE_FORMAT STREQUAL "zip")
  set(program "${folder}/addizione.exe")
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/addizione.exe")
  file(COPY "${source}/README.md" DESTINATION "${folder}")
else()
  set(program "${folder}/addizione")
  set(staged "${CPACK_TEMPORARY_DIRECTORY}/bin/addizione")
  file(COPY "${source}/README.md" "${source}/doc/addizione.1" "${source}/debian/changelog"
       "${source}/debian/copyright" DESTINATION "${folder}")
endif()
file(COPY_FILE "${CPACK_ADDIZIONE_NOTICES}" "${folder}/NOTICES.txt")
if(CPACK_ADDIZIONE_PROGRAM)
  file(COPY_FILE "${CPACK_ADDIZIONE_PROGRAM}" "${program}")
else()
  file(COPY_FILE "${staged}" "${program}")
  # Stripped as Debian strips, also of the notes that only say which compiler built what.
  execute_process(COMMAND "${CPACK_ADDIZIONE_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
endif()

# Folders and the program 0755, all else 0644, every time the changelog's.
file(CHMOD_RECURSE "${folder}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD "${folder}" "${program}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND find "${folder}" -exec touch -h -d "@${epoch}" {} +
                COMMAND_ERROR_IS_FATAL ANY)

set(package "${top}/${name}.${CPACK_ADDIZIONE_FORMAT}")
if(CPACK_ADDIZIONE_FORMAT STREQUAL "zip")
  # zipfile adds entries in name order and stores no owner; the zip's times are local times.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 python3 -m zipfile -c "${package}"
                          "${name}" WORKING_DIRECTORY "${top}" COMMAND_ERROR_IS_FATAL ANY)
  include("${CMAKE_CURRENT_LIST_DIR}/Msi.cmake")
  addizione_msi("${folder}" "${top}/${name}.msi" "${CPACK_PACKAGE_VERSION}" "${epoch}")
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}" "${top}/${name}.msi")
else()
  execute_process(COMMAND tar --sort=name --format=ustar --owner=0 --group=0 --numeric-owner
                          -C "${top}" -c "${name}"
                  COMMAND gzip -9 -n OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
endif()
