// The RAPI functions, as the device store defines them on Linux.
#pragma once

#include "win32.h"

HRESULT WINAPI CeRapiInit();
HRESULT WINAPI CeRapiUninit();
DWORD WINAPI CeGetLastError();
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
