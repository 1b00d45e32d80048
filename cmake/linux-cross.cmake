# Cross build for Linux on another processor with g++-TRIPLET, the programs run under qemu-user:
# ADDIZIONE_ARCH names it as Debian does, and packaging/architectures gives its triplet and qemu's.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ADDIZIONE_ARCH)

file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../packaging/architectures" row
     REGEX "^${ADDIZIONE_ARCH} ")
string(REGEX REPLACE " +" ";" row "${row}")
if(NOT ADDIZIONE_ARCH OR NOT row)
  message(FATAL_ERROR "ADDIZIONE_ARCH is '${ADDIZIONE_ARCH}', not an architecture that "
                      "packaging/architectures lists.")
endif()
list(GET row 1 triplet)
list(GET row 2 qemu)

string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${triplet}")
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
include("${CMAKE_CURRENT_LIST_DIR}/target-tree.cmake")

# The tests' own programs link the target's shared libraries, which qemu finds in that tree.
find_program(ADDIZIONE_QEMU qemu-${qemu})
if(ADDIZIONE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ADDIZIONE_QEMU} -L /usr/${triplet}
      CACHE STRING "How the host runs a program of the target")
endif()
