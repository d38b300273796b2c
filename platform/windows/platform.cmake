# The Windows builds, the ones users run, cross-built with mingw-w64: the Win32 subset is the
# platform's own header, the device RAPI.dll, and each tool's entry takes its arguments from the
# UTF-16 command line (wide_entry.cpp).
set(PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WIN32_SUBSET_DIR ${PLATFORM_DIR})
set(TOOL_ENTRY ${PLATFORM_DIR}/wide_entry.cpp)

# The command that makes the import library OUTPUT from the .def file DEF with dlltool, in
# the build folder: dlltool (binutils 2.40) makes an empty ccXXXXXX in TMPDIR for each assembler
# it starts and never removes it, so it is given a temporary folder of its own, which goes when
# it is done.
function(add_import_library OUTPUT DEF FLAGS COMMENT)
  get_filename_component(name ${OUTPUT} NAME)
  set(temporary ${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp)
  add_custom_command(OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${temporary}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${temporary}
    COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${temporary} ${CMAKE_DLLTOOL} ${FLAGS} -d ${DEF}
      -l ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${temporary}
    DEPENDS ${DEF}
    COMMENT "${COMMENT}")
endfunction()

macro(add_platform_parts)
  # The Windows binding: DeviceApi over RAPI.dll, imported at load time through an import
  # library that dlltool makes from our own .def.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(RAPI_DEF ${PLATFORM_DIR}/rapi.def)
    # -k: the decorated stdcall names (CeRapiInit@0) import as the plain names RAPI.dll exports.
    set(DLLTOOL_FLAGS -m i386 -k)
  else()
    file(READ ${PLATFORM_DIR}/rapi.def def_text)
    string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
    set(RAPI_DEF ${CMAKE_BINARY_DIR}/rapi-x86_64.def)
    file(WRITE ${RAPI_DEF} "${def_text}")
    set(DLLTOOL_FLAGS -m i386:x86-64)
  endif()

  set(RAPI_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/librapi.a)
  add_import_library(${RAPI_IMPORT_LIBRARY} ${RAPI_DEF} "${DLLTOOL_FLAGS}"
    "Import library for RAPI.dll")
  add_custom_target(rapi_import DEPENDS ${RAPI_IMPORT_LIBRARY})

  # The process on Windows: console control events.
  add_library(windows_process OBJECT ${PLATFORM_DIR}/process.cpp)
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
    configure_file(${PLATFORM_DIR}/resources/tool.manifest.in ${MANIFEST} @ONLY)
    if(tool STREQUAL devcopy)
      set(DESCRIPTION "Copies one file between the PC and a Windows CE device")
    else()
      set(DESCRIPTION "Creates one directory on a Windows CE device")
    endif()
    configure_file(${PLATFORM_DIR}/resources/tool.rc.in ${CMAKE_BINARY_DIR}/${tool}.rc @ONLY)
    string(TOUPPER ${tool} TOOL_UPPER)
    set(${TOOL_UPPER}_RESOURCES ${CMAKE_BINARY_DIR}/${tool}.rc)
    set_source_files_properties(${CMAKE_BINARY_DIR}/${tool}.rc PROPERTIES OBJECT_DEPENDS ${MANIFEST})
  endforeach()
endmacro()

macro(finish_platform_tool target)
  add_dependencies(${target} rapi_import)
  target_link_libraries(${target} PRIVATE ${RAPI_IMPORT_LIBRARY})
  # No DLL of the compiler's runtime: the tools need only the system's and RAPI.dll.
  # -municode: the C runtime starts wmain. The subsystem version is the oldest Windows the
  # tools load on, XP (5.1; XP x64 is 5.2): a later one makes XP's loader refuse them.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(subsystem_version 5,--minor-subsystem-version,1)
  else()
    set(subsystem_version 5,--minor-subsystem-version,2)
  endif()
  target_link_options(${target} PRIVATE -static -s -municode -Wl,--no-insert-timestamp
    -Wl,--major-subsystem-version,${subsystem_version})
endmacro()

# The Windows package, the ZIP users get: the two tools, the users' README and the licence,
# both with CR LF line ends, as Windows' editors want. RAPI.dll comes with the device connection
# software; one beside the tools would shadow it. The ZIP is reproducible (make_zip.py), and
# the executables carry no link time. Then the Windows build's tests.
macro(add_platform_extras)
  configure_file(${PLATFORM_DIR}/README.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  set(PACKAGE_ZIP ${CMAKE_BINARY_DIR}/devtools-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}.zip)
  add_custom_target(zip
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/make_zip.py ${PACKAGE_ZIP} ${CMAKE_SOURCE_DIR}
      $<TARGET_FILE:devcopy> $<TARGET_FILE:devmkdir> ${CMAKE_BINARY_DIR}/README.txt
      ${CMAKE_BINARY_DIR}/LICENSE.txt
    DEPENDS devcopy devmkdir ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_BINARY_DIR}/LICENSE.txt
    COMMENT "The package ${PACKAGE_ZIP}"
    VERBATIM)
  if(BUILD_TESTING)
    add_subdirectory(tests/windows)
  endif()
endmacro()
