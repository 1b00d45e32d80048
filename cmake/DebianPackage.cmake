# Run by cpack's External generator once the install tree is staged: turns that tree into the
# Debian package with Debian's own dpkg-deb. Every mode and time in the package is pinned here, so
# the bytes do not depend on the umask, the clock or the folder of the build. Besides CPack's own
# variables it reads CPACK_ADDIZIONE_ARCHITECTURE and CPACK_ADDIZIONE_STRIP from the project.

set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(program "${root}/usr/bin/${CPACK_PACKAGE_NAME}")

# Stripped as Debian strips, also of the compilers' notes that only say which compiler built what.
execute_process(COMMAND ${CPACK_ADDIZIONE_STRIP} --remove-section=.comment --remove-section=.note
                        ${program} COMMAND_ERROR_IS_FATAL ANY)

# Where lintian looks for the package's own overrides.
file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/${CPACK_PACKAGE_NAME}.lintian-overrides"
     "${root}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}")

# md5sums and Installed-Size, as dpkg-gencontrol counts it: KiB rounded up per file, 1 per folder.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
list(SORT entries)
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
     "Section: utils\n"
     "Priority: optional\n"
     "Description: ${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n"
     "${description}\n")

# dpkg-deb stores modes as they are on disk, where the umask made them.
set(read OWNER_READ GROUP_READ WORLD_READ)
set(run OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(CHMOD_RECURSE "${root}" FILE_PERMISSIONS OWNER_WRITE ${read}
     DIRECTORY_PERMISSIONS OWNER_WRITE ${read} ${run})
file(CHMOD "${root}" "${program}" PERMISSIONS OWNER_WRITE ${read} ${run})

# dpkg-deb only lowers later times to SOURCE_DATE_EPOCH; an earlier one, a file copied with its
# time kept, would stay.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find "${root}" -exec touch --no-dereference --date=@$ENV{SOURCE_DATE_EPOCH}
                          {} + COMMAND_ERROR_IS_FATAL ANY)
endif()

set(deb "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.deb")
execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${root}" "${deb}" OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES "${deb}")
