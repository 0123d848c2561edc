# SPDX-License-Identifier: MIT
# Run by cpack on the staged files before it builds the .deb: compresses every man page that is still
# plain text, as Debian's own packaging tools do, whichever install rule put it there.
find_program(GZIP_PROGRAM gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/share/man/[^/]+/[^/]+\\.[0-9][^/.]*$" AND NOT IS_SYMLINK "${file}")
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${file}")
    endif()
  endif()
endforeach()
