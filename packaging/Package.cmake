# Run by cpack's External generator once the install tree is staged: writes the tarball for Linux
# systems, or the zip, with Python's tarfile and zipfile, each with the notices of the code of
# others it carries and a checksum file, and beside the zip the MSI of the same files
# (packaging/msi.py); then the build record beside them. Every mode, time, owner and order of
# entries stored is pinned, so the bytes depend neither on the umask, the clock, the user nor on
# the order in which the file system lists a folder. Besides CPack's own variables it reads
# CPACK_ADDIZIONE_FORMATS (tar.gz or zip), CPACK_ADDIZIONE_PROGRAM (the program's path in the
# staged tree), CPACK_ADDIZIONE_PYTHON and CPACK_ADDIZIONE_STRIP; for the tarball
# CPACK_ADDIZIONE_TARBALL (its name) and CPACK_ADDIZIONE_DOCUMENTS (what it holds beside the
# program); for the MSI CPACK_ADDIZIONE_MSI (whether to make one), CPACK_ADDIZIONE_WIXL and
# CPACK_ADDIZIONE_MSIBUILD; for the notices and the record those that BuildRecord.cmake names.

set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(program "${root}/${CPACK_ADDIZIONE_PROGRAM}")
set(packages "")
file(REMOVE "${CPACK_TOPLEVEL_DIRECTORY}/notices.read")

# Stripped as Debian strips, also of the compilers' notes that only say which compiler built what.
execute_process(COMMAND ${CPACK_ADDIZIONE_STRIP} --remove-section=.comment --remove-section=.note
                        ${program} COMMAND_ERROR_IS_FATAL ANY)

# The writers store modes and times as they are on disk, where the umask and the clock made them:
# folders and the program become 0755, every other file 0644, and every time the commit's.
# tarfile and zipfile take each file's own.
function(pin folder program)
  set(read OWNER_READ GROUP_READ WORLD_READ)
  set(run OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  file(CHMOD_RECURSE "${folder}" FILE_PERMISSIONS OWNER_WRITE ${read}
       DIRECTORY_PERMISSIONS OWNER_WRITE ${read} ${run})
  file(CHMOD "${folder}" "${program}" PERMISSIONS OWNER_WRITE ${read} ${run})
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND ${CPACK_ADDIZIONE_PYTHON} -c [[
import os, sys
when = int(sys.argv[1])
for folder, folders, files in os.walk(sys.argv[2]):
    for name in [folder, *(os.path.join(folder, entry) for entry in folders + files)]:
        os.utime(name, (when, when), follow_symlinks=False)
]] $ENV{SOURCE_DATE_EPOCH} "${folder}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

# What the program carries of others' code: a notices file in the tarball and the zip.
function(notices form output)
  execute_process(
    COMMAND ${CPACK_ADDIZIONE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/notices.py "${output}"
            --form ${form} --link-inputs "${CPACK_ADDIZIONE_RECORD_LINK_INPUTS}"
            --own ${CPACK_ADDIZIONE_RECORD_OWN}
            --read "${CPACK_TOPLEVEL_DIRECTORY}/notices.read" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if("tar.gz" IN_LIST CPACK_ADDIZIONE_FORMATS)
  # One folder, named as the tarball, with the program and its documents side by side.
  set(folder "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_ADDIZIONE_TARBALL}")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(COPY "${program}" ${CPACK_ADDIZIONE_DOCUMENTS} DESTINATION "${folder}")
  notices(text "${folder}/NOTICES.txt")
  cmake_path(GET program FILENAME name)
  pin("${folder}" "${folder}/${name}")
  # tarfile adds a folder's entries in name order; the owner is root, and the gzip header holds
  # neither a file name nor a time.
  set(package "${folder}.tar.gz")
  execute_process(COMMAND ${CPACK_ADDIZIONE_PYTHON} -c [[
import gzip, os, sys, tarfile
package, folder = sys.argv[1:]
def owned_by_root(entry):
    entry.uid = entry.gid = 0
    entry.uname = entry.gname = "root"
    return entry
with open(package, "wb") as raw, gzip.GzipFile("", "wb", 9, raw, mtime=0) as compressed:
    with tarfile.open(fileobj=compressed, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        tar.add(folder, os.path.basename(folder), filter=owned_by_root)
]] "${package}" "${folder}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND packages "${package}")
endif()

if("zip" IN_LIST CPACK_ADDIZIONE_FORMATS)
  # The staged folder, named as the package, is the zip's one folder. zipfile adds entries in name
  # order and stores no owner.
  notices(text "${root}/NOTICES.txt")
  pin("${root}" "${program}")
  set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
  cmake_path(GET root PARENT_PATH parent)
  cmake_path(GET root FILENAME folder)
  execute_process(COMMAND ${CPACK_ADDIZIONE_PYTHON} -m zipfile -c "${package}" "${folder}"
                  WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND packages "${package}")
  # The installer, of the very files the zip holds, their times pinned above.
  if(CPACK_ADDIZIONE_MSI)
    set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
    execute_process(
      COMMAND ${CPACK_ADDIZIONE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msi.py "${package}"
              --folder "${root}" --version ${CPACK_PACKAGE_VERSION}
              --date $ENV{SOURCE_DATE_EPOCH}
              --wixl ${CPACK_ADDIZIONE_WIXL} --msibuild ${CPACK_ADDIZIONE_MSIBUILD}
      COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND packages "${package}")
  endif()
endif()
# A checksum file beside each package, in the form sha256sum --check reads; cpack's own would give
# its metadata one too.
set(built ${packages})
foreach(package IN LISTS packages)
  file(SHA256 "${package}" sum)
  cmake_path(GET package FILENAME name)
  file(WRITE "${package}.sha256" "${sum}  ${name}\n")
  list(APPEND built "${package}.sha256")
endforeach()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${built})

include(${CMAKE_CURRENT_LIST_DIR}/BuildRecord.cmake)
