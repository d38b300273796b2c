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

namespace {

// A path the tools cannot take is reported as the system would report it, by the path.
[[noreturn]] void refuse_path(DWORD code, const char* path)
{
    SetLastError(code);
    fatal_host_error("%s", path);
}

}  // namespace

void copy_path(char (&path)[MAX_PATH], const char* text)
{
    std::size_t length = std::strlen(text);
    if (length >= sizeof path)
        refuse_path(ERROR_FILENAME_EXCED_RANGE, text);
    std::memcpy(path, text, length + 1);
}

void copy_argument_path(char (&path)[MAX_PATH], char** argv, int index, std::size_t skip)
{
    copy_path(path, argv[index] + skip);
    if (argument_is_inexact(index))
        refuse_path(ERROR_NO_UNICODE_TRANSLATION, path);
}

void append_name(char (&path)[MAX_PATH], const char* name)
{
    std::size_t length = std::strlen(path);
    std::size_t name_length = std::strlen(name);
    if (length + 1 + name_length >= sizeof path)
        refuse_path(ERROR_FILENAME_EXCED_RANGE, path);
    path[length] = '\\';
    std::memcpy(path + length + 1, name, name_length + 1);
}

void to_device_path(const char* path, WCHAR (&device_path)[MAX_PATH])
{
    MultiByteToWideChar(CP_ACP, 0, path, -1, device_path, MAX_PATH);
}
