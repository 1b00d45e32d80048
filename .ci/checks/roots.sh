# The newer Debian roots: the checks that need no release, as `.ci/run trixie` and
# `.ci/run unstable` run them in clean roots of Debian 13 and unstable (packaging/in-root), with
# the newest toolchains Debian has.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run, or a room before

roots_begin() {
  # One stream for both, so that a machine of two cores is not swamped; each has a log of its
  # own, shown if it fails.
  # shellcheck disable=SC2016 # expanded by the stream's shell
  start roots bash -c 'for root in trixie unstable; do mkdir "$0/$root"
      packaging/in-root --suite "$root" --include "$1" "$0/clone" "$0/$root" -- \
        bash .ci/run "$root" >"$0/$root.log" 2>&1 || { cat "$0/$root.log" && exit 1; }
    done' "$scratch" "$in_root"
}

roots_passed() {
  finish roots
  for root in trixie unstable; do
    pass "the $root root passes its checks:"
    sed -n 's/^ok: /  - /p' "$scratch/$root.log"
  done
}
