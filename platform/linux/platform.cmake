# The Linux build, which exists to develop and test the tools: the Win32 subset is the
# stand-ins' over POSIX (standins/pc), the device the device store (standins/device), and the
# process and each tool's entry are this folder's.
set(PLATFORM_DIR ${CMAKE_CURRENT_LIST_DIR})
set(WIN32_SUBSET_DIR ${CMAKE_SOURCE_DIR}/standins/pc/include)
set(TOOL_ENTRY ${PLATFORM_DIR}/entry.cpp)

# The PC side: its system services (last error, messages, code pages), its file calls, and the
# file operations that the file calls share with the device store; and the process, which sees
# only what the tools' own code sees.
macro(add_platform_parts)
  add_library(pc_system_services OBJECT ${PC_SYSTEM_SERVICES_SOURCES})
  add_library(pc_files OBJECT ${PC_FILES_SOURCES})
  add_library(device_store OBJECT ${DEVICE_STORE_SOURCES})
  foreach(target pc_system_services pc_files device_store)
    compile_like_the_tools(${target} ${STANDIN_SEES})
  endforeach()
  add_library(linux_process OBJECT ${LINUX_PROCESS_SOURCES})
  compile_like_the_tools(linux_process ${COMMON_SEES})
  set(LINUX_PLATFORM_OBJECTS $<TARGET_OBJECTS:pc_system_services> $<TARGET_OBJECTS:pc_files>
    $<TARGET_OBJECTS:device_store> $<TARGET_OBJECTS:linux_process>)
  set(DEVCOPY_PLATFORM_OBJECTS ${LINUX_PLATFORM_OBJECTS} $<TARGET_OBJECTS:devcopy_binding>)
  set(DEVMKDIR_PLATFORM_OBJECTS ${LINUX_PLATFORM_OBJECTS} $<TARGET_OBJECTS:devmkdir_binding>)
endmacro()

macro(finish_platform_tool target)
endmacro()

# The floor that bench/copy_bench.sh times devcopy against, and the tests.
macro(add_platform_extras)
  add_executable(minimal_copy bench/minimal_copy.cpp)
  if(BUILD_TESTING)
    add_subdirectory(tests)
  endif()
endmacro()
