# What is installed where: on Windows the program and its README side by side, elsewhere the
# program, its manual page and its documents where the system's own go, compressed as Debian
# compresses them.

include(GNUInstallDirs)

if(WIN32)
  # What a Windows user unpacks: the program and its README side by side.
  install(TARGETS addizione RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  # Compressed as Debian compresses manual pages and changelogs: no name and no time in the gzip
  # header.
  find_program(ADDIZIONE_GZIP gzip REQUIRED)
  foreach(document IN ITEMS doc/addizione.1 debian/changelog)
    cmake_path(GET document FILENAME name)
    add_custom_command(
      OUTPUT ${name}.gz
      COMMAND ${ADDIZIONE_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${document} > ${name}.gz
      DEPENDS ${document}
      VERBATIM)
  endforeach()
  add_custom_target(documents ALL DEPENDS addizione.1.gz changelog.gz)
  install(TARGETS addizione RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/addizione.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
