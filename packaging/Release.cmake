# Gathers every download of a release into build/release, with one SHA256SUMS that lists them all:
# the source tarball (the dist target of build/default), the Debian packages and Linux tarballs of
# build/default and build/arm64, the zip of build/windows, and each build's record. CPack's .json
# metadata and the checksum files of single downloads stay behind.
#     cmake -P packaging/Release.cmake      once the default, arm64 and windows workflows and the
#                                           dist target have run
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH root)
set(build ${root}/build)
file(STRINGS ${root}/doc/changelog newest LIMIT_COUNT 1)
string(REGEX MATCH "^addizione \\(([^)]*)\\) " newest "${newest}")
set(version ${CMAKE_MATCH_1})
set(downloads
    default/addizione-${version}.tar.gz
    default/addizione_${version}_amd64.deb
    default/addizione-${version}-linux-x86_64.tar.gz
    default/addizione_${version}_amd64.buildinfo
    arm64/addizione_${version}_arm64.deb
    arm64/addizione-${version}-linux-aarch64.tar.gz
    arm64/addizione_${version}_arm64.buildinfo
    windows/addizione-${version}-win64.zip
    windows/addizione-${version}-win64.buildinfo)
set(missing "")
foreach(download IN LISTS downloads)
  if(NOT EXISTS ${build}/${download})
    list(APPEND missing build/${download})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "Not made yet: ${missing}. Run cmake --workflow --preset NAME for default, "
                      "arm64 and windows, and cmake --build --preset default --target dist.")
endif()
file(REMOVE_RECURSE ${build}/release)
file(MAKE_DIRECTORY ${build}/release)
foreach(download IN LISTS downloads)
  file(COPY ${build}/${download} DESTINATION ${build}/release)
endforeach()
# In name order, in the form sha256sum --check reads.
file(GLOB names RELATIVE ${build}/release ${build}/release/*)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 ${build}/release/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${build}/release/SHA256SUMS "${sums}")
message(STATUS "build/release: ${version}'s downloads and their SHA256SUMS")
