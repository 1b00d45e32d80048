# The newer Debian roots: the checks that need no release, as `.ci/run trixie` and
# `.ci/run unstable` run them in clean roots of Debian 13 and unstable (packaging/in-root), with
# the newest toolchains Debian has.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

# Debian 13's at once, unstable's once the release is made, where it takes the core that the
# check's arm64 build under qemu leaves: each alone beside the release or its check, so that a
# machine of two cores is not swamped, and each with a log of its own, shown if it fails.
root() {
  mkdir "$scratch/$1"
  start "root-$1" sh -c 'packaging/in-root --suite "$0" --include "$1" "$2/clone" "$2/$0" -- \
    bash .ci/run "$0"' "$1" "$in_root" "$scratch"
}
roots_begin() { root trixie; }
roots_later() { root unstable; }

roots_passed() {
  for root in trixie unstable; do
    finish "root-$root"
    pass "the $root root passes its checks:"
    sed -n 's/^ok: /  - /p' "$scratch/root-$root.log"
  done
}
