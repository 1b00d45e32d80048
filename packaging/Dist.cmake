# Writes the source tarball NAME.tar.gz, and its checksum file beside it, in the current folder:
# what git tracks at the last commit of SOURCE, in one folder NAME/, with packaging/source-stamp
# filled in by git archive. git stores every entry with the commit's time and the mode git
# tracks, and gzip stores no name and no time, so one commit gives the same bytes anywhere.
#     cmake -DGIT=git -DSOURCE=DIR -DNAME=addizione-VERSION -P packaging/Dist.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes COMMAND_ERROR_IS_FATAL ANY)
if(changes)
  message(WARNING "The source tarball holds the last commit, without the changes not committed.")
endif()
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GIT} -C ${SOURCE} archive --format=tar --prefix=${NAME}/ HEAD
                COMMAND ${GZIP} -9 -n
                OUTPUT_FILE ${NAME}.tar.gz COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${NAME}.tar.gz sum)
file(WRITE ${NAME}.tar.gz.sha256 "${sum}  ${NAME}.tar.gz\n")
message(STATUS "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.tar.gz")
