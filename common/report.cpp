// The error reporters and the OS error text they share.
#include "report.h"

#include "device_api.h"
#include "process.h"
#include "stop_requests.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char* program_name = "";

const char* os_error_text(DWORD code)
{
    static char text[REPORT_BUFFER_SIZE];
    int prefix = std::snprintf(text, sizeof text, "OSError %d: ", static_cast<int>(code));
    // Without IGNORE_INSERTS the lookup would read values for insertion sequences that no
    // caller gives, which the platform documents as unsafe for an arbitrary system code:
    // the sequences are shown as they stand.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, LANG_USER_DEFAULT, text + prefix,
                                  static_cast<DWORD>(sizeof text - prefix), nullptr);
    // No text for the code, or one too long to fit behind the prefix: the prefix alone.
    if (length == 0)
        text[prefix] = '\0';
    text[sizeof text - 1] = '\0';
    for (char* at = text; *at != '\0'; ++at) {
        if (*at == '\r')
            *at = ' ';
    }
    CharToOemA(text, text);
    return text;
}

namespace {

// A failure that ends a held run ends it as the run's end would: stopped, by the stop's own
// status, when a stop was noted (a destination whose open waited fails with 995 once the stop
// comes); with status 1 otherwise.
[[noreturn]] void end_failed_run()
{
    if (holding())
        end_held_run();
    std::exit(1);
}

// Every reporter comes here with the code it read before anything else, as err(3) and warn(3)
// meet in verr and vwarn. The fatal ones end the process once their va_list is closed.
REPORT_VFORMAT void vreport(DWORD code, const char* format, va_list values)
{
    char message[REPORT_BUFFER_SIZE];
    std::vsnprintf(message, sizeof message, format, values);  // cut at 511 characters
    message[sizeof message - 1] = '\0';
    // The whole line is made first and handed over in one fputs: a Windows C runtime may write
    // an fprintf to standard error through at once, and flush a buffered standard error on
    // some line feeds, and the line must wait in the buffer behind what standard output holds.
    char line[2 * REPORT_BUFFER_SIZE + 2];
    std::snprintf(line, sizeof line, "%s: %s\n", message, os_error_text(code));
    StoppableCall stoppable;
    std::fputs(line, stderr);
}

}  // namespace

void report_host_error(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vreport(GetLastError(), format, values);
    va_end(values);
}

void report_device_error(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vreport(device_api.CeGetLastError(), format, values);
    va_end(values);
}

void fatal_host_error(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vreport(GetLastError(), format, values);
    va_end(values);
    end_failed_run();
}

void fatal_device_error(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vreport(device_api.CeGetLastError(), format, values);
    va_end(values);
    end_failed_run();
}
