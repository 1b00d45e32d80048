#!/bin/sh
# The workflow of another processor, cross-compiled with Debian's g++ and tested under qemu-user:
#     .ci/cross.sh ARCH     (arm64, armhf, i386, ppc64el, s390x, mips64el or riscv64)
# Packages: cmake ninja-build python3 qemu-user googletest
# Packages: g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu
# Packages: g++-powerpc64le-linux-gnu g++-s390x-linux-gnu g++-mips64el-linux-gnuabi64
# Packages: g++-riscv64-linux-gnu
set -eu
. .ci/lib.sh

[ $# -eq 1 ] || fail "usage: .ci/cross.sh ARCH"
workflow "$1"
