# Finds what the sources in ADDIZIONE_SOURCE_DIR are, for the times stored in the packages and the
# commit that the build record names. Included at configure, to say so, and by cpack each time it
# packs, so that a record never names a commit other than the one whose files were built, nor
# misses changes not committed. Reads GIT_EXECUTABLE (empty without git) and ADDIZIONE_PYTHON;
# sets addizione_source (a git checkout, a source tarball, or neither), addizione_commit (what the
# record says of the commit), addizione_epoch (the time every package stores) and addizione_time
# (where that time comes from).
#
# A git checkout gives its last commit and that commit's time. A source tarball, or any tree that
# git archive made, carries both in packaging/source-stamp, which git filled in. A plain copy has
# neither: its time is that of the newest debian/changelog entry, as Debian's own tools take it. A
# SOURCE_DATE_EPOCH that the user gives wins.
set(commit "")
set(changes "")
set(addizione_source "")
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
    WORKING_DIRECTORY "${ADDIZIONE_SOURCE_DIR}"
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A tree unpacked inside some other checkout is not that checkout's commit.
  if(top AND top STREQUAL ADDIZIONE_SOURCE_DIR)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" log -1 --format=%H%n%ct
      WORKING_DIRECTORY "${ADDIZIONE_SOURCE_DIR}"
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(
      COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${ADDIZIONE_SOURCE_DIR}"
      OUTPUT_VARIABLE changes ERROR_QUIET)
    set(addizione_source "a git checkout")
  endif()
endif()
if(NOT commit MATCHES "^[0-9a-f]+\n[0-9]+$")
  file(READ "${ADDIZIONE_SOURCE_DIR}/packaging/source-stamp" commit)
  string(STRIP "${commit}" commit)
  set(addizione_source "a source tarball")
endif()
if(commit MATCHES "^([0-9a-f]+)\n([0-9]+)$")
  set(addizione_commit ${CMAKE_MATCH_1})
  set(addizione_epoch ${CMAKE_MATCH_2})
  set(addizione_time "the time of commit ${CMAKE_MATCH_1}")
  if(changes)
    string(APPEND addizione_commit " with changes not committed")
  endif()
else()
  set(addizione_source "neither a git checkout nor a source tarball")
  set(addizione_commit "none: the sources were ${addizione_source}")
  file(STRINGS "${ADDIZIONE_SOURCE_DIR}/debian/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" stamped "${trailer}")
  execute_process(
    COMMAND "${ADDIZIONE_PYTHON}" -c [[
import email.utils, sys
print(int(email.utils.parsedate_to_datetime(sys.argv[1]).timestamp()))
]] "${stamped}"
    OUTPUT_VARIABLE addizione_epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(addizione_time "the time of the newest debian/changelog entry, ${stamped}")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(addizione_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(addizione_time "SOURCE_DATE_EPOCH, $ENV{SOURCE_DATE_EPOCH}")
endif()
unset(commit)
unset(changes)
