// The RAPI functions the tools use, declared as RAPI.dll exports them: stdcall (WINAPI), plain
// C names. On Linux the device store defines them.
#pragma once

#include "win32.h"

extern "C" {
HRESULT WINAPI CeRapiInit(void);
HRESULT WINAPI CeRapiUninit(void);
DWORD WINAPI CeGetLastError(void);
DWORD WINAPI CeGetFileAttributes(LPCWSTR path);
HANDLE WINAPI CeCreateFile(LPCWSTR path, DWORD access, DWORD share_mode,
                           LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                           HANDLE template_file);
BOOL WINAPI CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done,
                       LPOVERLAPPED overlapped);
BOOL WINAPI CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                        LPOVERLAPPED overlapped);
BOOL WINAPI CeCloseHandle(HANDLE file);
BOOL WINAPI CeDeleteFile(LPCWSTR path);
BOOL WINAPI CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
}
