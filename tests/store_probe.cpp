// Drives a DeviceApi binding from the command line, so that one table of cases can check the
// Linux device store and, under Wine, the stand-in RAPI.dll alike.
//   store_probe OP PATH [OP PATH ...]    OP: attr mkdir read write close delete
// Each operation prints "OP RESULT CODE": the result in hexadecimal (the attributes, or 1 and
// 0 for the truth results, a handle as 1 or 0) and CeGetLastError read twice, which must agree.
#include "device_api.h"

#include <cstdio>
#include <cstring>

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
        if (MultiByteToWideChar(CP_ACP, 0, argv[i + 1], -1, path, MAX_PATH * 2) == 0)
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
