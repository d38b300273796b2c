# Fails when one of FILES (a ;-separated list of sources), or a header beside one of them,
# includes a file by a path that climbs out of the folders its layer may see
# ("../standins/pc/file_ops.h") or names it from the root ("/usr/include/stdio.h", "C:/x.h"):
# the include folders that the build gives each layer are then the only way to reach a header.
# The headers beside a source are found here, so that one no source includes yet is checked too.
# Usage: cmake -DFILES=a.cpp;b.cpp -DSTAMP=file -P check_includes.cmake
set(checked)
foreach(source IN LISTS FILES)
  get_filename_component(folder ${source} DIRECTORY)
  file(GLOB headers ${folder}/*.h)
  list(APPEND checked ${source} ${headers})
endforeach()
list(REMOVE_DUPLICATES checked)
foreach(file IN LISTS checked)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(line MATCHES "[\"<](/|[A-Za-z]:|.*\\.\\.)")
      message(FATAL_ERROR "${file}: ${line}: an include reaches past its layer's folders")
    endif()
  endforeach()
endforeach()
file(TOUCH ${STAMP})
