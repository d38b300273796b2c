// The RAPI functions the tools use, declared as RAPI.dll exports them: stdcall, plain names.
#pragma once

#include <windows.h>

extern "C" {
HRESULT STDAPICALLTYPE CeRapiInit(void);
HRESULT STDAPICALLTYPE CeRapiUninit(void);
DWORD STDAPICALLTYPE CeGetLastError(void);
DWORD STDAPICALLTYPE CeGetFileAttributes(LPCWSTR path);
HANDLE STDAPICALLTYPE CeCreateFile(LPCWSTR path, DWORD access, DWORD share_mode,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                   DWORD flags, HANDLE template_file);
BOOL STDAPICALLTYPE CeReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done,
                               LPOVERLAPPED overlapped);
BOOL STDAPICALLTYPE CeWriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done,
                                LPOVERLAPPED overlapped);
BOOL STDAPICALLTYPE CeCloseHandle(HANDLE file);
BOOL STDAPICALLTYPE CeDeleteFile(LPCWSTR path);
BOOL STDAPICALLTYPE CeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
}
