// The two sides of a copy, the PC's and the device's: the calls that act on each side's file
// and report its errors, so that the transfer is written once for both directions.
#pragma once

#include "win32.h"

// One side of the copy: its file, the calls that act on it and the reporter of its errors.
struct Side {
    const char* path;          // as the messages give it; the PC side also opens it
    const WCHAR* device_path;  // the device side's path in its final form; null on the PC
    HANDLE (*open)(const Side& side, DWORD access, DWORD disposition);
    BOOL (*read)(HANDLE file, void* buffer, DWORD size, DWORD* done);
    BOOL (*write)(HANDLE file, const void* buffer, DWORD size, DWORD* done);
    BOOL (*close)(HANDLE file);
    // Leaves a failed destination holding nothing before it is closed, false with the last
    // error set where it could not; null where the removal alone takes what was written.
    BOOL (*empty)(HANDLE file);
    BOOL (*remove)(const Side& side);
    void (*report)(const char* message);  // with the side's last error
    void (*fatal)(const char* message);   // reports, then ends the run
};

// The PC side of a copy (Win32) for path, and the device side (RAPI) for path as the messages
// give it and device_path as the device takes it.
Side pc_side(const char* path);
Side device_side(const char* path, const WCHAR* device_path);
