# The packages cpack makes: the tarball, or the zip and the MSI, with their build record, written
# by packaging/Package.cmake from the staged install tree.

# The changelog's newest entry names the version being built, so the two cannot drift apart.
file(STRINGS debian/changelog newest LIMIT_COUNT 1)
string(REGEX MATCH "^${PROJECT_NAME} \\(([^)]*)\\) " newest "${newest}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The newest entry of debian/changelog is for version '${CMAKE_MATCH_1}', "
                      "not for ${PROJECT_VERSION} as project() says.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/changelog)

# Every time stored in a package is one the sources fix, so that one commit packs to the same bytes
# wherever and whenever it is built, and the build record names the commit where it can:
# packaging/Source.cmake finds both, here to say what it finds and again each time cpack packs.
find_package(Python3 3.8 REQUIRED COMPONENTS Interpreter)
find_package(Git QUIET)
# The tests run Python, and so does the package script. Debian's own Python, where the machine has
# it, writes the packages, so that the build record can name the version that wrote them.
find_program(ADDIZIONE_PACKAGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH
             DOC "The Python that writes the packages")
if(NOT ADDIZIONE_PACKAGE_PYTHON)
  set(ADDIZIONE_PACKAGE_PYTHON ${Python3_EXECUTABLE})
endif()
set(ADDIZIONE_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
set(ADDIZIONE_PYTHON "${ADDIZIONE_PACKAGE_PYTHON}")
include(${CMAKE_CURRENT_SOURCE_DIR}/packaging/Source.cmake)
set(named "commit ${addizione_commit}")
if(addizione_commit MATCHES "^none: ")
  set(named "no commit")
endif()
message(STATUS "Sources: ${addizione_source}; packages store ${addizione_time}, and a build record "
               "names ${named}, as found each time cpack packs")
# The source tarball, made from a git checkout: cmake --build --preset default --target dist.
if(addizione_source STREQUAL "a git checkout")
  add_custom_target(
    dist
    COMMAND ${CMAKE_COMMAND} -DGIT=${GIT_EXECUTABLE} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}
            -DNAME=${PROJECT_NAME}-${PROJECT_VERSION}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/Dist.cmake
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Packing the last commit's sources"
    VERBATIM)
endif()

configure_file(packaging/CPackProjectConfig.cmake.in CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake)

set(CPACK_PACKAGE_VENDOR "addizione")
# packaging/Package.cmake writes the packages from the staged tree: CPack's own writers store the
# modes and owners found on disk, and the entries in the order the file system lists them.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/packaging/Package.cmake)
set(CPACK_ADDIZIONE_PYTHON ${ADDIZIONE_PACKAGE_PYTHON})
set(CPACK_ADDIZIONE_STRIP ${CMAKE_STRIP})
# The Debian package is made by Debian's own tools from debian/ (dpkg-buildpackage), and its
# .buildinfo records the toolchain behind it. cpack makes the Linux tarball, or the zip, and a
# build record of the project's beside it, where dpkg-query is there to name the toolchain's
# packages.
find_program(ADDIZIONE_DPKG dpkg)
find_program(ADDIZIONE_DPKG_QUERY dpkg-query)
set(CPACK_ADDIZIONE_BUILD_ARCHITECTURE "")
if(ADDIZIONE_DPKG)
  execute_process(COMMAND ${ADDIZIONE_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_ADDIZIONE_BUILD_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CPACK_ADDIZIONE_RECORD OFF)
if(WIN32)
  set(CPACK_ADDIZIONE_FORMATS zip)
  set(CPACK_ADDIZIONE_PROGRAM addizione.exe)
  # Debian has no architecture for a Windows program: the record takes the zip's.
  set(CPACK_ADDIZIONE_ARCHITECTURE win64)
  set(CPACK_ADDIZIONE_RECORD_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-win64")
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  # The installer, from the zip's own files, where Debian's wixl and msitools are there to make it.
  find_program(ADDIZIONE_WIXL wixl)
  find_program(ADDIZIONE_MSIBUILD msibuild)
  if(ADDIZIONE_WIXL AND ADDIZIONE_MSIBUILD)
    set(CPACK_ADDIZIONE_MSI ON)
    set(CPACK_ADDIZIONE_WIXL ${ADDIZIONE_WIXL})
    set(CPACK_ADDIZIONE_MSIBUILD ${ADDIZIONE_MSIBUILD})
    set(made "the zip and the MSI")
  else()
    set(CPACK_ADDIZIONE_MSI OFF)
    set(made "the zip, and no MSI, as wixl and msibuild (packages wixl, msitools) are missing,")
  endif()
else()
  set(CPACK_ADDIZIONE_FORMATS tar.gz)
  set(CPACK_ADDIZIONE_PROGRAM usr/${CMAKE_INSTALL_BINDIR}/addizione)
  set(CPACK_ADDIZIONE_TARBALL
      "${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_ADDIZIONE_RECORD_NAME "${CPACK_ADDIZIONE_TARBALL}")
  # Debian's name of the processor the program is for: a cross build's own, else the machine's.
  set(CPACK_ADDIZIONE_ARCHITECTURE "${CPACK_ADDIZIONE_BUILD_ARCHITECTURE}")
  if(CMAKE_CROSSCOMPILING AND ADDIZIONE_ARCH)
    set(CPACK_ADDIZIONE_ARCHITECTURE "${ADDIZIONE_ARCH}")
  endif()
  set(CPACK_ADDIZIONE_DOCUMENTS ${CMAKE_CURRENT_SOURCE_DIR}/README.md
      ${CMAKE_CURRENT_SOURCE_DIR}/doc/addizione.1 ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
      ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(made "the tarball")
endif()
if(ADDIZIONE_DPKG_QUERY AND CPACK_ADDIZIONE_BUILD_ARCHITECTURE)
  set(CPACK_ADDIZIONE_RECORD ON)
  message(STATUS
          "cpack makes ${made} and their build record, ${CPACK_ADDIZIONE_RECORD_NAME}.buildinfo")
else()
  message(STATUS "cpack makes ${made}; no build record, as dpkg is not installed")
endif()
if(NOT WIN32)
  message(STATUS "dpkg-buildpackage makes the Debian package, from debian/")
endif()
# What the build record needs to find the toolchain behind the packages' bytes.
set(CPACK_ADDIZIONE_RECORD_CXX ${CMAKE_CXX_COMPILER})
set(CPACK_ADDIZIONE_RECORD_TOOLS ${CMAKE_STRIP} ${CMAKE_RC_COMPILER} ${ADDIZIONE_GZIP})
if(CPACK_ADDIZIONE_MSI)
  list(APPEND CPACK_ADDIZIONE_RECORD_TOOLS ${ADDIZIONE_WIXL} ${ADDIZIONE_MSIBUILD})
endif()
set(CPACK_ADDIZIONE_RECORD_FILES ${CMAKE_COMMAND})
set(CPACK_ADDIZIONE_RECORD_LINK_INPUTS ${ADDIZIONE_LINK_INPUTS})
foreach(target IN ITEMS addizione add)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(APPEND CPACK_ADDIZIONE_RECORD_SOURCES ${sources})
endforeach()
set(CPACK_ADDIZIONE_RECORD_OWN ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
include(CPack)
