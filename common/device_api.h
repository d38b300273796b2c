// DeviceApi: the RAPI operations the tools call, as one table bound when the executable is linked.
// A binding names, with designated initialisers, only the operations its tool calls; the rest
// stay null.
#pragma once

#include "win32.h"

// RAPI's signatures, one member each, as RAPI writes them.
// clang-format off
struct DeviceApi {
    HRESULT(WINAPI* CeRapiInit)() = nullptr;
    HRESULT(WINAPI* CeRapiUninit)() = nullptr;
    DWORD(WINAPI* CeGetLastError)() = nullptr;
    DWORD(WINAPI* CeGetFileAttributes)(LPCWSTR path) = nullptr;
    HANDLE(WINAPI* CeCreateFile)(LPCWSTR path, DWORD access, DWORD share_mode,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                 DWORD flags, HANDLE template_file) = nullptr;
    BOOL(WINAPI* CeReadFile)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done,
                             LPOVERLAPPED overlapped) = nullptr;
    BOOL(WINAPI* CeWriteFile)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                              LPOVERLAPPED overlapped) = nullptr;
    BOOL(WINAPI* CeCloseHandle)(HANDLE file) = nullptr;
    BOOL(WINAPI* CeDeleteFile)(LPCWSTR path) = nullptr;
    BOOL(WINAPI* CeCreateDirectory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security) = nullptr;
};
// clang-format on

// The process's one binding: RAPI.dll on Windows, the device store on Linux, a scripted
// device in the tool tests.
extern const DeviceApi device_api;
