// A named pipe for a test's run, the server end of \\.\pipe\NAME, in one of four modes:
//   pipe_server.exe NAME silent    silent once a client connects, until the test ends it
//   pipe_server.exe NAME fill      a client connects and writes, and the server never reads,
//                                  until the test ends it
//   pipe_server.exe NAME send      one byte sent once a line comes on standard input (the test
//                                  says when), after a client has connected
//   pipe_server.exe NAME hoard PROGRAM [ARGS...]
//                                  PROGRAM run with its standard output on the pipe, which the
//                                  server never reads; the server ends with PROGRAM's exit code
// Each writes "ready" once the pipe can be opened. With send it writes "connected" once a
// client has opened the pipe, and then "client ID", the client's process id; with fill and
// hoard, "full" once a write of the client (PROGRAM's) waits on the full pipe, as it does for
// as long as the server lives. A hoarding server outlives a Ctrl+C sent to its console group,
// so that it can give PROGRAM's exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const char* word)
{
    std::puts(word);
    std::fflush(stdout);
}

// The bytes the pipe holds for the server, which a hoarding server lets grow until the pipe
// takes no more.
const DWORD HOARD_ROOM = 4096;

// Whether a write of the client waits now, not only that the next one will: Wine counts the
// bytes of a write that waits among those the pipe holds, more than its room.
bool a_write_waits(HANDLE pipe)
{
    DWORD held = 0;
    return PeekNamedPipe(pipe, nullptr, 0, nullptr, &held, nullptr) && held > HOARD_ROOM;
}

BOOL WINAPI outlive(DWORD)
{
    return TRUE;
}

int hoard(HANDLE pipe, const std::string& name, int argc, char** argv)
{
    SetConsoleCtrlHandler(outlive, TRUE);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE client =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE)
        return 1;
    std::string line;
    for (int i = 3; i < argc; ++i)
        line += std::string(i > 3 ? " \"" : "\"") + argv[i] + "\"";
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = client;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION program;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &program))
        return 1;
    CloseHandle(client);
    // A program that ends before it fills the pipe says no "full": its exit code says why.
    bool full = false;
    while (!full && WaitForSingleObject(program.hProcess, 1) == WAIT_TIMEOUT)
        full = a_write_waits(pipe);
    if (full)
        say("full");
    WaitForSingleObject(program.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(program.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    bool send = std::strcmp(argv[2], "send") == 0;
    bool hoarding = std::strcmp(argv[2], "hoard") == 0;
    bool filling = std::strcmp(argv[2], "fill") == 0;
    std::string name = std::string("\\\\.\\pipe\\") + argv[1];
    HANDLE pipe = CreateNamedPipeA(name.c_str(),
                                   hoarding || filling ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE, 1, HOARD_ROOM, HOARD_ROOM, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    say("ready");
    if (hoarding)
        return hoard(pipe, name, argc, argv);
    ConnectNamedPipe(pipe, nullptr);
    if (filling) {
        while (!a_write_waits(pipe))
            Sleep(1);
        say("full");
    }
    if (!send) {
        Sleep(INFINITE);  // silent, or full: the test ends the server
        return 0;
    }
    say("connected");
    ULONG client = 0;
    GetNamedPipeClientProcessId(pipe, &client);
    std::printf("client %lu\n", client);
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        return 1;
    DWORD put = 0;
    WriteFile(pipe, "x", 1, &put, nullptr);
    FlushFileBuffers(pipe);
    Sleep(INFINITE);  // the client reads and closes first; the test ends the server
    return 0;
}
