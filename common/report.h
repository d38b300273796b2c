// Error reports: one line on standard error with the caller's message and the OS text for the code.
#pragma once

#include "win32.h"

#include <cstddef>

// The size of the OS error text buffer and of each report's message buffer, NUL included.
constexpr std::size_t REPORT_BUFFER_SIZE = 512;

// The first word of the command line, as the process received it; each tool's main stores
// it before anything else.
extern const char* program_name;

#if defined(__GNUC__)
#define REPORT_FORMAT __attribute__((format(printf, 1, 2)))
#define REPORT_VFORMAT __attribute__((format(printf, 2, 0)))  // code, format, va_list
#else
#define REPORT_FORMAT
#define REPORT_VFORMAT
#endif

// "OSError <code>: " and the system's text for the code, carriage returns made blanks, in
// the OEM code page. The buffer is static and overwritten by the next call.
const char* os_error_text(DWORD code);

// Each reads its side's last error first, then writes "<message>: <os error text>\n".
void report_host_error(const char* format, ...) REPORT_FORMAT;
void report_device_error(const char* format, ...) REPORT_FORMAT;
// The fatal ones then end the process with status 1, or, inside a held run (process.h), as
// that run ends: by the stop, when one was noted.
[[noreturn]] void fatal_host_error(const char* format, ...) REPORT_FORMAT;
[[noreturn]] void fatal_device_error(const char* format, ...) REPORT_FORMAT;
