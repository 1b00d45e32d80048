# Gathers every download of a release into build/release, with one SHA256SUMS that lists them all:
# the source tarball (the dist target of build/default), the Debian packages and Linux tarballs
# that dpkg-buildpackage made in build/debian and build/debian-arm64 with their .buildinfo, and
# the zip of build/windows with its record. CPack's .json metadata, the dbgsym packages and the
# checksum files of single downloads stay behind.
#     cmake -P packaging/Release.cmake      once the windows workflow, the dist target and
#                                           .ci/debian.sh, and .ci/debian.sh arm64, have run
cmake_minimum_required(VERSION 3.25)
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH root)
set(build ${root}/build)
file(STRINGS ${root}/debian/changelog newest LIMIT_COUNT 1)
string(REGEX MATCH "^addizione \\(([^)]*)\\) " newest "${newest}")
set(version ${CMAKE_MATCH_1})
set(downloads
    default/addizione-${version}.tar.gz
    debian/addizione_${version}_amd64.deb
    debian/addizione-${version}-linux-x86_64.tar.gz
    debian/addizione_${version}_amd64.buildinfo
    debian-arm64/addizione_${version}_arm64.deb
    debian-arm64/addizione-${version}-linux-aarch64.tar.gz
    debian-arm64/addizione_${version}_arm64.buildinfo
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
  message(FATAL_ERROR "Not made yet: ${missing}. Run cmake --workflow --preset windows, "
                      "cmake --build --preset default --target dist, and dpkg-buildpackage, "
                      "natively and with --host-arch=arm64, as .ci/debian.sh does.")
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
