// A named pipe that a test's copy reads from and that never sends anything: the server end
// of \\.\pipe\NAME, held open and silent for SECONDS, then closed.
// Usage: pipe_server.exe NAME SECONDS   (writes "ready" once the pipe can be opened)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::string name = std::string("\\\\.\\pipe\\") + argv[1];
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    ConnectNamedPipe(pipe, nullptr);
    Sleep(1000 * static_cast<DWORD>(std::atoi(argv[2])));
    CloseHandle(pipe);
    return 0;
}
