# What is installed, and what cpack packs from it (packaging/Package.cmake): the Linux tarball, or
# the Windows zip and MSI. Debian's package is made from debian/ by Debian's own tools.

# The newest changelog entry names the version being built: the two must agree.
file(STRINGS debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins '${newest}', not version ${PROJECT_VERSION} as "
                      "project() says.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/changelog)

include(GNUInstallDirs)
if(WIN32)
  install(TARGETS addizione RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  set(CPACK_ADDIZIONE_FORMAT zip)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
  install(TARGETS addizione RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES doc/addizione.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set(CPACK_ADDIZIONE_FORMAT tar.gz)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
endif()

# packaging/Package.cmake writes the package from the staged tree: CPack's own writers store the
# builder's owner and modes, and entries in the order the file system lists them.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/packaging/Package.cmake")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_ADDIZIONE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
set(CPACK_ADDIZIONE_STRIP "${CMAKE_STRIP}")
set(CPACK_ADDIZIONE_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
string(REGEX REPLACE "\\..*" "" CPACK_ADDIZIONE_GCC_MAJOR "${CPACK_ADDIZIONE_GCC_MAJOR}")
include(CPack)
