// Path buffers and slash normalisation.
#include "paths.h"

#include "process.h"
#include "report.h"

#include <cstring>

void to_backslashes(char* path)
{
    for (; *path != '\0'; ++path) {
        if (*path == '/')
            *path = '\\';
    }
}

const char* base_name(const char* path)
{
    const char* base = path;
    for (const char* at = path; *at != '\0'; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*at)) && at[1] != '\0')
            ++at;  // the trail byte belongs to this character
        else if (*at == '\\')
            base = at + 1;
    }
    return base;
}

void take_path(char (&path)[MAX_PATH], const char* text)
{
    std::size_t length = std::strlen(text);
    if (length >= sizeof path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        fatal_host_error("%s", text);
    }
    if (argument_is_inexact(text)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        fatal_host_error("%s", text);
    }
    std::memcpy(path, text, length + 1);
}

void to_device_path(const char* path, WCHAR (&device_path)[MAX_PATH])
{
    MultiByteToWideChar(CP_ACP, 0, path, -1, device_path, MAX_PATH);
}
