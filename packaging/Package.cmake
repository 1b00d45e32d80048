# Run by cpack's External generator once the install tree is staged: writes the Debian package
# with Debian's own dpkg-deb and the tarball for other Linux systems, or the zip, with Python's
# tarfile and zipfile, each with the notices of the code of others it carries and a checksum file,
# and then the build record beside them. Every mode, time, owner and order of
# entries stored is pinned, so the bytes depend neither on the umask, the clock, the user nor on the
# order in which the file system lists a folder. Besides CPack's own variables it reads
# CPACK_ADDIZIONE_FORMATS (deb and tar.gz, or zip), CPACK_ADDIZIONE_PROGRAM (the program's path in
# the staged tree), CPACK_ADDIZIONE_ARCHITECTURE (the packages'), CPACK_ADDIZIONE_PYTHON and
# CPACK_ADDIZIONE_STRIP; for the Debian package CPACK_ADDIZIONE_LINTIAN_OVERRIDES (the file of
# lintian overrides for the static link, if any) and CPACK_ADDIZIONE_DPKG_DEB; for the tarball
# CPACK_ADDIZIONE_TARBALL (its name) and CPACK_ADDIZIONE_DOCUMENTS (what it holds beside the
# program); for the notices and the record those that BuildRecord.cmake names.

set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(program "${root}/${CPACK_ADDIZIONE_PROGRAM}")
set(packages "")
file(REMOVE "${CPACK_TOPLEVEL_DIRECTORY}/notices.read")

# Stripped as Debian strips, also of the compilers' notes that only say which compiler built what.
execute_process(COMMAND ${CPACK_ADDIZIONE_STRIP} --remove-section=.comment --remove-section=.note
                        ${program} COMMAND_ERROR_IS_FATAL ANY)

# The writers store modes and times as they are on disk, where the umask and the clock made them:
# folders and the program become 0755, every other file 0644, and every time the commit's.
# dpkg-deb would only lower later times to it, and tarfile and zipfile take each file's own.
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

# What the program carries of others' code: a notices file for the tarball and the zip, and for
# the Debian package its part of the copyright file and the Built-Using field.
function(notices form output)
  execute_process(
    COMMAND ${CPACK_ADDIZIONE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/notices.py "${output}"
            --form ${form} --link-inputs "${CPACK_ADDIZIONE_RECORD_LINK_INPUTS}"
            --own ${CPACK_ADDIZIONE_RECORD_OWN}
            --read "${CPACK_TOPLEVEL_DIRECTORY}/notices.read" ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if("deb" IN_LIST CPACK_ADDIZIONE_FORMATS)
  set(copyright "${root}/usr/share/doc/${CPACK_PACKAGE_NAME}/copyright")
  notices(deb "${CPACK_TOPLEVEL_DIRECTORY}/notices.deb" --built-using
          "${CPACK_TOPLEVEL_DIRECTORY}/built-using")
  file(READ "${CPACK_TOPLEVEL_DIRECTORY}/notices.deb" others)
  file(APPEND "${copyright}" "\n${others}")
  file(STRINGS "${CPACK_TOPLEVEL_DIRECTORY}/built-using" built_using)

  # Where lintian looks for the package's own overrides, which are for the static link.
  if(CPACK_ADDIZIONE_LINTIAN_OVERRIDES)
    file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
    file(COPY_FILE "${CPACK_ADDIZIONE_LINTIAN_OVERRIDES}"
         "${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}")
  endif()

  # md5sums, and Installed-Size as dpkg-gencontrol counts it: KiB rounded up per file, 1 per folder.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  set(md5sums "")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${root}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${root}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      file(MD5 "${root}/${entry}" md5)
      string(APPEND md5sums "${md5}  ${entry}\n")
    endif()
  endforeach()

  string(REPLACE "\n" "\n " description " ${CPACK_PACKAGE_DESCRIPTION}")
  file(MAKE_DIRECTORY "${root}/DEBIAN")
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
  file(WRITE "${root}/DEBIAN/control"
       "Package: ${CPACK_PACKAGE_NAME}\n"
       "Version: ${CPACK_PACKAGE_VERSION}\n"
       "Architecture: ${CPACK_ADDIZIONE_ARCHITECTURE}\n"
       "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
       "Installed-Size: ${kib}\n"
       "Built-Using: ${built_using}\n"
       "Section: utils\n"
       "Priority: optional\n"
       "Description: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
       "${description}\n")

  pin("${root}" "${program}")
  set(package "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.deb")
  set(dpkg_deb ${CPACK_ADDIZIONE_DPKG_DEB})
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zxz --build "${root}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND packages "${package}")
endif()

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
