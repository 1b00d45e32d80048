# Reproducible: the tarball, the zip, the MSI and the Debian packages, built twice by reprotest,
# varying all it can as root, are the same bytes.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# It runs while the user's check builds. The Debian build packs the zip and the MSI with the
# windows preset, as a user's workflow does.
reprotest_same() {
  dsc=$(echo "$scratch/release/build/release-work/amd64/addizione_${version}.dsc")
  dpkg-source -x "$dsc" "$scratch/debian" >/dev/null
  pack="-DBUILD_TESTING=OFF && cmake --build --preset PRESET && cpack --preset PRESET"
  for build in default debian; do
    tree="$scratch/clone" command="cmake --preset $build ${pack//PRESET/$build}"
    case $build in
      default) artefacts="build/default/*-local.tar.gz" ;;
      debian) command="DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign --build=any"
        tree="$scratch/debian" artefacts="../*.deb ../*.tar.gz ../*.zip ../*.msi" ;;
    esac
    (cd "$tree" && quiet "reprotest-$build" reprotest --no-diffoscope \
      --variations=+all,-user_group -c "$command" . "$artefacts")
  done
  pass "reprotest finds the tarball, the zip, the MSI and the Debian packages reproducible"
}
