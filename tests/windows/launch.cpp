// Starts a program with a UTF-16 command line given unit by unit, as no Unix argument can give
// it: Wine turns each argument from UTF-8, so a lone surrogate never reaches a program that way.
// Usage: launch.exe HEX   (HEX: the command line's units, four hexadecimal digits each; the
// program is started with this one's standard streams, and its exit code is this one's)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strlen(argv[1]) % 4 != 0)
        return 2;
    std::wstring line;
    for (const char* at = argv[1]; *at != '\0'; at += 4) {
        char unit[5] = {at[0], at[1], at[2], at[3], '\0'};
        line += static_cast<wchar_t>(std::strtoul(unit, nullptr, 16));
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 3;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
