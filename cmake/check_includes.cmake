# Fails when one of FILES (a ;-separated list) includes a file by a path that climbs out of
# the folders its layer may see ("../standins/pc/file_ops.h") or names it from the root: the
# include folders that the build gives each layer are then the only way to reach a header.
# Usage: cmake -DFILES=a.cpp;b.h -DSTAMP=file -P check_includes.cmake
foreach(file IN LISTS FILES)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "[\"<](/|[A-Za-z]:|.*\\.\\.)")
      message(FATAL_ERROR "${file}: ${line}: an include reaches past its layer's folders")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
