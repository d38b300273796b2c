#!/usr/bin/python3
"""Checks that a tool's executable loads on every Windows its users have, from Windows XP SP3
(XP x64 for the 64-bit build) on: it imports from RAPI.dll exactly the calls the tool needs, and
from the system only functions that Windows XP exports, and its subsystem version is one XP's
loader accepts. The lists are written here, from the platform's documentation, never read from
the binary or the sources: a call the tool does not need, or one newer than XP, fails the check.

Usage: check_imports.py TOOL EXE"""
import os
import sys

import pefile

# What each tool calls on the device: the RAPI functions its runs make (a copy: the session,
# the attribute query, open, read, write, close, delete and the error code; a folder: the
# session, the creation and the error code).
RAPI = {
    "devcopy": {"CeRapiInit", "CeRapiUninit", "CeGetLastError", "CeGetFileAttributes",
                "CeCreateFile", "CeReadFile", "CeWriteFile", "CeCloseHandle", "CeDeleteFile"},
    "devmkdir": {"CeRapiInit", "CeRapiUninit", "CeGetLastError", "CeCreateDirectory"},
}

# Functions that Windows XP SP3 exports, each of them documented with a minimum supported client
# of Windows 2000 Professional or Windows XP. Not here, and so refused: anything first exported
# by Vista or later (CancelSynchronousIo, GetTickCount64, InitializeCriticalSectionEx,
# GetFinalPathNameByHandleA, ...), which XP's loader cannot bind.
KERNEL32_XP = {
    "CloseHandle", "CreateFileA", "CreateThread", "DeleteCriticalSection", "DeleteFileA",
    "EnterCriticalSection", "ExitProcess", "FormatMessageA", "FreeLibrary", "GetACP",
    "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
    "GetFileAttributesA", "GetFileInformationByHandle", "GetFileType", "GetLastError", "GetModuleHandleA", "GetModuleHandleW",
    "GetProcAddress", "GetStartupInfoA", "GetStartupInfoW", "GetSystemTimeAsFileTime",
    "GetTickCount", "InitializeCriticalSection", "IsDBCSLeadByte", "IsDBCSLeadByteEx",
    "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW", "MultiByteToWideChar", "OpenThread",
    "QueryPerformanceCounter", "ReadFile", "SetConsoleCtrlHandler", "SetEndOfFile",
    "SetFilePointer", "SetLastError", "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess",
    "TlsAlloc", "TlsFree", "TlsGetValue", "TlsSetValue", "UnhandledExceptionFilter",
    "VirtualProtect", "VirtualQuery",
    "WideCharToMultiByte", "WriteFile",
    # XP x64's KERNEL32, for the structured exception handling of 64-bit code.
    "__C_specific_handler", "RtlAddFunctionTable", "RtlCaptureContext", "RtlLookupFunctionEntry",
    "RtlVirtualUnwind",
}
USER32_XP = {"CharToOemA"}
# The C runtime that Windows XP ships as msvcrt.dll (7.0): the C library's functions and the
# start-up entries of a console program, the 64-bit build's (__iob_func, ___lc_codepage_func,
# ___mb_cur_max_func, _time64, _commode, _fmode, _wcmdln) as XP x64's msvcrt.dll has them.
MSVCRT_XP = {
    "___lc_codepage_func", "___mb_cur_max_func", "__getmainargs", "__iob_func", "__mb_cur_max",
    "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type", "__setusermatherr",
    "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit", "_commode", "_errno", "_fileno",
    "_fmode", "_initterm", "_iob", "_isatty", "_lock", "_onexit", "_time64", "_unlock", "_wcmdln",
    "abort", "atoi", "calloc", "exit", "fflush", "fprintf", "fputc", "fputs", "free", "fwrite",
    "localeconv", "malloc", "memcpy", "memmove", "memset", "setlocale", "setvbuf", "signal",
    "strchr", "strerror", "strlen", "strncmp", "time", "vfprintf", "wcslen",
}
# The highest subsystem version XP's loader takes: XP is 5.1, XP x64 5.2.
SUBSYSTEM_MOST = {pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: (5, 1),
                  pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: (5, 2)}


def faults_of(tool, path):
    allowed = {"kernel32.dll": KERNEL32_XP, "user32.dll": USER32_XP, "msvcrt.dll": MSVCRT_XP}
    pe = pefile.PE(path)
    faults = []
    rapi = set()
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode().lower()
        names = {imported.name.decode() if imported.name else "#%d" % imported.ordinal
                 for imported in entry.imports}
        if dll == "rapi.dll":
            rapi = names
        elif dll in allowed:
            for name in sorted(names - allowed[dll]):
                faults.append("%s imports %s, which Windows XP does not export" % (dll, name))
        else:
            faults.append("imports from %s, which is not part of every Windows" % dll)
    if rapi != RAPI[tool]:
        faults.append("RAPI.dll: imports %s, needs %s"
                      % (sorted(rapi - RAPI[tool]) or "nothing more",
                         sorted(RAPI[tool] - rapi) or "nothing more"))
    header = pe.OPTIONAL_HEADER
    version = (header.MajorSubsystemVersion, header.MinorSubsystemVersion)
    most = SUBSYSTEM_MOST.get(pe.FILE_HEADER.Machine)
    if most is None:
        faults.append("machine %#x, which Windows XP does not run" % pe.FILE_HEADER.Machine)
    elif version > most:
        faults.append("subsystem version %d.%d, above the %d.%d that XP's loader takes"
                      % (version + most))
    return faults


def main():
    tool, path = sys.argv[1], sys.argv[2]
    faults = faults_of(tool, path)
    for fault in faults:
        print("%s: %s" % (os.path.basename(path), fault))
    if not faults:
        print("%s: loads on Windows XP SP3; imports from RAPI.dll exactly %s"
              % (os.path.basename(path), ", ".join(sorted(RAPI[tool]))))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
