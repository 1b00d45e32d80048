# The Debian package: built by dpkg-buildpackage in a used clone, with the nocheck profile in a
# clean root, and with noopt; lintian finds nothing in it (lint, which the release's check uses
# too).
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# lint CHANGES: lintian, at every level it has, finds nothing in what CHANGES lists. Debian 13's
# lintian calls Debian 12's Standards-Version, which the package follows, out of date.
lint() {
  TMPDIR="$scratch" lintian --pedantic --display-info --display-experimental \
    --suppress-tags out-of-date-standards-version "$1" 2>&1 |
    grep -vx 'running with root privileges is not recommended!' >"$scratch/lintian.log" || true
  [ ! -s "$scratch/lintian.log" ] || { cat "$scratch/lintian.log" >&2 && fail "lintian on $1"; }
}

# In the background: the nocheck profile builds where nothing that only the tests need is
# installed; without optimisation the build has no buffer checks, and its hardening test expects
# none.
debian_begin() {
  start nocheck packaging/in-root "$scratch/clone" "$scratch/nocheck" -- sh -ec '
    apt-get purge -y -q --auto-remove libgtest-dev googletest wine wine64 >/dev/null
    if dpkg -l libgtest-dev wine64 2>/dev/null | grep -q "^ii"; then exit 1; fi
    DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign --build=binary -Pnocheck'
  git clone -q . "$scratch/noopt/addizione"
  start noopt sh -c 'cd "$0" && DEB_BUILD_OPTIONS=noopt dpkg-buildpackage --no-sign -b' \
    "$scratch/noopt/addizione"
}

# dpkg-buildpackage in that used clone: its source package holds what git tracks and nothing else,
# it leaves nothing that git sees, and lintian finds nothing, at every level it has, in the source
# and binary packages. Unstable's lintian is left out: its new tags are no fault of this commit's.
debian_used_clone() {
  [ "$suite" != unstable ] || return 0
  # Its tests have run there already, in the README's and the Windows workflows.
  quiet dpkg-buildpackage as_user 'DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage --no-sign -Pnocheck'
  as_user "git ls-files" | sort >"$scratch/tracked"
  tar -tJf "$sources/../addizione_$version.tar.xz" | grep -v '/$' | sed 's|^[^/]*/||' | sort |
    diff "$scratch/tracked" - || fail "the source package holds other files than git tracks"
  left=$(as_user 'git status --porcelain --ignored=no')
  [ -z "$left" ] || fail "dpkg-buildpackage leaves files that git sees: $left"
  lint "$sources/../addizione_${version}_$host_arch.changes"
  pass "dpkg-buildpackage in a used clone packs just what git tracks, leaves nothing that git sees," \
    "and lintian finds nothing"
}

debian_profiles() {
  finish nocheck
  finish noopt
  # What the compiler was given with noopt: the last -O of every compile is -O0, and none asks for a
  # level of buffer checks, in any form.
  ninja -C "$scratch/noopt/addizione/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" -t commands \
    >"$scratch/noopt-commands"
  optimised=$(awk '/ -c / {
      optimise = "no -O"; fortify = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^-O/) optimise = $i
        if ($i ~ /(^|,)-D_FORTIFY_SOURCE(=|,|$)/) fortify = fortify " " $i
        if ($i == "-o") object = $(i + 1)
      }
      if (optimise != "-O0" || fortify != "") print object ": " optimise fortify
    }' "$scratch/noopt-commands")
  compiles=$(grep -c -e ' -c ' "$scratch/noopt-commands") || true
  [ "$compiles" -gt 0 ] && [ -z "$optimised" ] ||
    fail "the noopt build compiles with optimisation or buffer checks: ${optimised:-no compile}"
  pass "the Debian package builds with the nocheck profile and no GoogleTest or Wine, and with" \
    "noopt, whose $compiles compiles end at -O0 and ask for no buffer checks"
}
