// Drives a DeviceApi binding from the command line, so that one table of cases can check the
// Linux device store and, under Wine, the stand-in RAPI.dll alike.
//   store_probe OP PATH [OP PATH ...]    OP: attr mkdir read write close delete
// PATH is the device path's UTF-16 units, four hexadecimal digits each, so that every name
// reaches the binding as written: a Windows program's narrow arguments come in the ANSI code
// page, which lacks most letters.
// Each operation prints "OP RESULT CODE": the result in hexadecimal (the attributes, or 1 and
// 0 for the truth results, a handle as 1 or 0) and CeGetLastError read twice, which must agree.
#include "device_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool from_hex(const char* hex, WCHAR* path, std::size_t capacity)
{
    std::size_t length = std::strlen(hex);
    if (length % 4 != 0 || length / 4 >= capacity)
        return false;
    for (std::size_t i = 0; i < length / 4; ++i) {
        char unit[5] = {hex[4 * i], hex[4 * i + 1], hex[4 * i + 2], hex[4 * i + 3], '\0'};
        path[i] = static_cast<WCHAR>(std::strtoul(unit, nullptr, 16));
    }
    path[length / 4] = 0;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    HRESULT session = device_api.CeRapiInit();
    if (session < 0) {
        std::printf("init %x\n", static_cast<unsigned>(session));
        return 1;
    }
    HANDLE open[8];
    int held = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* op = argv[i];
        WCHAR path[MAX_PATH * 2];
        if (!from_hex(argv[i + 1], path, MAX_PATH * 2))
            return 2;
        DWORD result = 0;
        if (std::strcmp(op, "attr") == 0) {
            result = device_api.CeGetFileAttributes(path);
        } else if (std::strcmp(op, "mkdir") == 0) {
            result = device_api.CeCreateDirectory(path, nullptr) != 0;
        } else if (std::strcmp(op, "read") == 0 || std::strcmp(op, "write") == 0) {
            bool write = op[0] == 'w';
            HANDLE file = device_api.CeCreateFile(path, write ? GENERIC_WRITE : GENERIC_READ, 0,
                                                  nullptr, write ? CREATE_ALWAYS : OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr);
            result = file != INVALID_HANDLE_VALUE;
            if (result && held < 8)
                open[held++] = file;
        } else if (std::strcmp(op, "close") == 0) {
            result = held > 0 && device_api.CeCloseHandle(open[--held]) != 0;
        } else if (std::strcmp(op, "delete") == 0) {
            result = device_api.CeDeleteFile(path) != 0;
        } else {
            return 2;
        }
        DWORD code = device_api.CeGetLastError();
        if (device_api.CeGetLastError() != code)
            return 3;
        std::printf("%s %x %u\n", op, static_cast<unsigned>(result), static_cast<unsigned>(code));
    }
    device_api.CeRapiUninit();
    return 0;
}
