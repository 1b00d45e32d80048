# Cross build for 64-bit Windows with MinGW-w64; the programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/target-tree.cmake")

# Debian's wine64 package alone puts its loader off the PATH.
find_program(ADDIZIONE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ADDIZIONE_WINE)
  # Wine maps a page at a fixed address as it starts, and gives up, silently, where a random layout
  # put something there already ("failed to map the shared user data": 6 starts in 40,000). Cached,
  # so that scripts run the program as the tests do.
  find_program(ADDIZIONE_SETARCH setarch REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ADDIZIONE_SETARCH} --addr-no-randomize ${ADDIZIONE_WINE}
      CACHE STRING "How the host runs a Windows program")
endif()
