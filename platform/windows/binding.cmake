# The Windows binding: DeviceApi over RAPI.dll, imported at load time through an import
# library that dlltool makes from our own .def.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(RAPI_DEF ${CMAKE_CURRENT_LIST_DIR}/rapi.def)
  # -k: the decorated stdcall names (CeRapiInit@0) import as the plain names RAPI.dll exports.
  set(DLLTOOL_FLAGS -m i386 -k)
else()
  file(READ ${CMAKE_CURRENT_LIST_DIR}/rapi.def def_text)
  string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
  set(RAPI_DEF ${CMAKE_BINARY_DIR}/rapi-x86_64.def)
  file(WRITE ${RAPI_DEF} "${def_text}")
  set(DLLTOOL_FLAGS -m i386:x86-64)
endif()

set(RAPI_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/librapi.a)
add_custom_command(OUTPUT ${RAPI_IMPORT_LIBRARY}
  COMMAND ${CMAKE_DLLTOOL} ${DLLTOOL_FLAGS} -d ${RAPI_DEF} -l ${RAPI_IMPORT_LIBRARY}
  DEPENDS ${RAPI_DEF}
  COMMENT "Import library for RAPI.dll")
add_custom_target(rapi_import DEPENDS ${RAPI_IMPORT_LIBRARY})

# The process on Windows: console control events.
add_library(windows_process OBJECT ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
compile_like_the_tools(windows_process ${COMMON_SEES})

set(DEVCOPY_PLATFORM_OBJECTS $<TARGET_OBJECTS:devcopy_binding> $<TARGET_OBJECTS:windows_process>)
set(DEVMKDIR_PLATFORM_OBJECTS $<TARGET_OBJECTS:devmkdir_binding> $<TARGET_OBJECTS:windows_process>)

# Each tool's manifest (its identity, asInvoker) and version resource, compiled by windres.
# Both take the project version in four parts; the manifest names the processor as Windows does.
enable_language(RC)
string(REPLACE "." ";" version_parts ${PROJECT_VERSION})
list(APPEND version_parts 0 0 0)
list(SUBLIST version_parts 0 4 version_parts)
list(JOIN version_parts "." VERSION_FOUR_PARTS)
list(JOIN version_parts "," VERSION_FOUR_PARTS_COMMAS)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(MANIFEST_ARCHITECTURE x86)
else()
  set(MANIFEST_ARCHITECTURE amd64)
endif()
foreach(tool devcopy devmkdir)
  set(TOOL ${tool})
  set(MANIFEST ${CMAKE_BINARY_DIR}/${tool}.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/tool.manifest.in ${MANIFEST} @ONLY)
  if(tool STREQUAL devcopy)
    set(DESCRIPTION "Copies one file between the PC and a Windows CE device")
  else()
    set(DESCRIPTION "Creates one directory on a Windows CE device")
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/tool.rc.in ${CMAKE_BINARY_DIR}/${tool}.rc @ONLY)
  string(TOUPPER ${tool} TOOL_UPPER)
  set(${TOOL_UPPER}_RESOURCES ${CMAKE_BINARY_DIR}/${tool}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/${tool}.rc PROPERTIES OBJECT_DEPENDS ${MANIFEST})
endforeach()
