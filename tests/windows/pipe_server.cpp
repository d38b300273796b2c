// A named pipe that a test's run reads from, the server end of \\.\pipe\NAME: silent for
// SECONDS and then closed, or, with "send", one byte sent SECONDS after a client connects.
// Usage: pipe_server.exe NAME SECONDS [send]   (writes "ready" once the pipe can be opened,
// and with "send" "connected" once a client has opened it)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    bool send = argc == 4 && std::strcmp(argv[3], "send") == 0;
    std::string name = std::string("\\\\.\\pipe\\") + argv[1];
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    ConnectNamedPipe(pipe, nullptr);
    if (send) {
        std::puts("connected");
        std::fflush(stdout);
    }
    Sleep(1000 * static_cast<DWORD>(std::atoi(argv[2])));
    if (send) {
        DWORD put = 0;
        WriteFile(pipe, "x", 1, &put, nullptr);
        FlushFileBuffers(pipe);
        Sleep(5000);  // the client reads and closes first
    }
    CloseHandle(pipe);
    return 0;
}
