# Cross build for Linux on another processor, with Debian's cross compilers (g++-TRIPLET); the
# programs run under qemu-user. ADDIZIONE_ARCH names the processor as Debian does.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ADDIZIONE_ARCH)

# Debian's name, the GNU triplet, the processor as uname -m names it, and qemu's name.
set(targets
    arm64 aarch64-linux-gnu aarch64 aarch64
    armhf arm-linux-gnueabihf armv7l arm
    i386 i686-linux-gnu i686 i386
    ppc64el powerpc64le-linux-gnu ppc64le ppc64le
    s390x s390x-linux-gnu s390x s390x
    mips64el mips64el-linux-gnuabi64 mips64 mips64el
    riscv64 riscv64-linux-gnu riscv64 riscv64)
list(FIND targets "${ADDIZIONE_ARCH}" at)
math(EXPR remainder "${at} % 4")
if(at EQUAL -1 OR NOT remainder EQUAL 0)
  message(FATAL_ERROR "ADDIZIONE_ARCH is '${ADDIZIONE_ARCH}', not one of arm64, armhf, i386, "
                      "ppc64el, s390x, mips64el or riscv64.")
endif()
foreach(name IN ITEMS triplet processor qemu)
  math(EXPR at "${at} + 1")
  list(GET targets ${at} ${name})
endforeach()

set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# Headers and libraries come from the target's tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests' own programs link the target's shared libraries, which qemu finds in that tree.
find_program(ADDIZIONE_QEMU qemu-${qemu})
if(ADDIZIONE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ADDIZIONE_QEMU} -L /usr/${triplet}
      CACHE STRING "How the host runs a program of the target")
endif()
