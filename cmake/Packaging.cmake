# What is installed, and what cpack packs from it: the Linux tarball, or the Windows zip and MSI.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/changelog)
include(GNUInstallDirs)

# The runtimes that the static program carries, whose notices go with it.
if(MINGW)
  set(runtimes libmsvcrt.a libstdc++.a libgcc.a)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32)
  set(runtimes libc.a libstdc++.a libgcc.a)
else()
  set(runtimes "")
endif()
if(WIN32)
  set(notices NOTICES.txt)
  set(notices_options LICENCES GPL-3 C_COPYRIGHT)
  set(destination .)
  install(TARGETS addizione RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  set(CPACK_ADDIZIONE_FORMAT zip)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
else()
  set(notices NOTICES)
  set(notices_options LICENCES LGPL-2.1 GPL-3)
  set(destination "${CMAKE_INSTALL_DOCDIR}")
  install(TARGETS addizione RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES doc/addizione.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set(CPACK_ADDIZIONE_FORMAT tar.gz)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${ADDIZIONE_PROCESSOR}")
endif()

# The notices, and built-using, which debian/rules reads after the install, are written as the
# program is installed (packaging/Notices.cmake): they need the licence texts of the system's
# packages and its dpkg, which configuring, building and testing do not.
string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)
set(arguments OUTPUT "${PROJECT_BINARY_DIR}/${notices}" BUILT_USING
    "${PROJECT_BINARY_DIR}/built-using" COMPILER "${CMAKE_CXX_COMPILER}" SYSTEM "${system}"
    PROGRAM "${PROJECT_NAME}" RUNTIMES ${runtimes} ${notices_options})
set(code "include([==[${PROJECT_SOURCE_DIR}/packaging/Notices.cmake]==])\naddizione_notices(")
foreach(argument IN LISTS arguments)
  if(argument MATCHES "]==]")
    message(FATAL_ERROR "The notices cannot be written for a path that holds ]==]: ${argument}")
  endif()
  string(APPEND code " [==[${argument}]==]")
endforeach()
install(CODE "${code})")
install(FILES "${PROJECT_BINARY_DIR}/${notices}" DESTINATION "${destination}")

# packaging/Package.cmake packs the staged tree: CPack's own writers store owners, modes and order.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_SOURCE_DIR}/packaging/Package.cmake")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_ADDIZIONE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
set(CPACK_ADDIZIONE_BINARY_DIR "${PROJECT_BINARY_DIR}")
set(CPACK_ADDIZIONE_STRIP "${CMAKE_STRIP}")
set(CPACK_ADDIZIONE_NOTICES "${PROJECT_BINARY_DIR}/${notices}")
include(CPack)
