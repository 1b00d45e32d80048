#!/bin/sh
# Installs those of the named Debian packages that this machine lacks, with apt-get, and a German
# locale, which has digit grouping, where the locales package is named: the dialogue tests use it
# to show that the program ignores the environment's locale.
#     .ci/install.sh PACKAGE...
set -eu
. .ci/lib.sh

# shellcheck disable=SC2046 # one word per package
set -- $(printf '%s\n' "$@" | sort -u)
missing=""
for package in "$@"; do
  installed "$package" || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2 && fail "apt-get update failed"; }
  # shellcheck disable=SC2086 # one word per package
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing \
    >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2 && fail "apt-get could not install them"; }
fi
case " $* " in
  *" locales "*) locale -a | grep -qx 'de_DE.utf8' || localedef -i de_DE -f UTF-8 de_DE.UTF-8 ;;
esac
pass "packages that the checks need: $#, all installed, $(echo "$missing" | wc -w) of them just now"
