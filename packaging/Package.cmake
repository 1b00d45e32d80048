# Run by cpack's External generator on the staged install tree: writes the Linux tarball, or the
# Windows zip and MSI, each of one folder that holds the program, its documents and the notices
# of the code of others that it carries. Every mode, time, owner and order stored is pinned, so one
# commit packs to the same bytes for any user, umask, clock or folder; the time is that of the
# newest changelog entry, as Debian's tools take it.
set(source "${CPACK_ADDIZIONE_SOURCE_DIR}")
set(name "${CPACK_PACKAGE_FILE_NAME}")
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

# Each component linked in, at the version of the Debian package that holds it: its source package
# holds its exact source.
function(component variable package)
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} \${source:Version}" ${package}
                  OUTPUT_VARIABLE found RESULT_VARIABLE failed)
  if(failed)
    set(found "(the toolchain's; no dpkg could name its version)")
  endif()
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()
set(major "${CPACK_ADDIZIONE_GCC_MAJOR}")
if(CPACK_ADDIZIONE_FORMAT STREQUAL "zip")
  set(program "${folder}/addizione.exe")
  file(COPY_FILE "${CPACK_TEMPORARY_DIRECTORY}/addizione.exe" "${program}")
  file(COPY "${source}/README.md" DESTINATION "${folder}")
  component(runtime mingw-w64-x86-64-dev)
  component(compiler g++-mingw-w64-x86-64-win32)
  set(template NOTICES.windows.in)
  set(gcc_base gcc-mingw-w64-base)
  set(texts GPL-3 "/usr/share/doc/mingw-w64-x86-64-dev/copyright")
else()
  set(program "${folder}/addizione")
  file(COPY_FILE "${CPACK_TEMPORARY_DIRECTORY}/bin/addizione" "${program}")
  file(COPY "${source}/README.md" "${source}/doc/addizione.1" "${source}/debian/changelog"
       "${source}/debian/copyright" DESTINATION "${folder}")
  component(runtime libc6-dev)
  component(compiler libstdc++-${major}-dev)
  set(template NOTICES.linux.in)
  set(gcc_base gcc-${major}-base)
  set(texts LGPL-2.1 GPL-3)
endif()
# Stripped as Debian strips, also of the notes that only say which compiler built what.
execute_process(COMMAND "${CPACK_ADDIZIONE_STRIP}" --remove-section=.comment
                        --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)

configure_file("${CMAKE_CURRENT_LIST_DIR}/${template}" "${folder}/NOTICES.txt" @ONLY)
# The licence texts, and the GCC Runtime Library Exception, as Debian's GCC states it.
file(READ "/usr/share/doc/${gcc_base}/copyright" gcc)
string(REGEX MATCH "GCC RUNTIME LIBRARY EXCEPTION.*requirements of the license of GCC\\." gcc
       "${gcc}")
foreach(text IN LISTS texts)
  if(NOT IS_ABSOLUTE "${text}")
    set(text "/usr/share/common-licenses/${text}")
  endif()
  file(READ "${text}" body)
  file(APPEND "${folder}/NOTICES.txt" "\n${text}\n\n${body}")
endforeach()
file(APPEND "${folder}/NOTICES.txt" "\n${gcc}\n")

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
                          "${name}" WORKING_DIRECTORY "${top}"
                  COMMAND_ERROR_IS_FATAL ANY)
  include("${CMAKE_CURRENT_LIST_DIR}/Msi.cmake")
  addizione_msi("${folder}" "${top}/${name}.msi" "${CPACK_PACKAGE_VERSION}"
                "${epoch}")
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}" "${top}/${name}.msi")
else()
  execute_process(COMMAND tar --sort=name --format=ustar --owner=0 --group=0 --numeric-owner
                          -C "${top}" -c "${name}"
                  COMMAND gzip -9 -n OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
endif()
