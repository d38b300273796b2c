// The two sides of a copy, the PC's and the device's: the calls that act on each side's file
// and report its errors, so that the transfer is written once for both directions.
#pragma once

#include "win32.h"

// Which file an open file is, as the PC tells its files apart while one is open: the serial
// number of the volume that holds it and its index there.
struct FileIdentity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

// One side of the copy: its file, the calls that act on it and the reporter of its errors.
struct Side {
    const char* path;          // as the messages give it; the PC side also opens it
    const WCHAR* device_path;  // the device side's path in its final form; null on the PC
    HANDLE (*open)(const Side& side, DWORD access, DWORD disposition);
    BOOL (*read)(HANDLE file, void* buffer, DWORD size, DWORD* done);
    BOOL (*write)(HANDLE file, const void* buffer, DWORD size, DWORD* done);
    BOOL (*close)(HANDLE file);
    // The truncation of a failed copy's destination, where its removal may leave what was
    // written: a PC destination may be a link, which CreateFile followed and DeleteFile removes
    // alone. Null on the device, whose file system has no links. is_disk_file says whether the
    // open file keeps what was written (a pipe or a device keeps nothing); identify gives the
    // open file's identity; truncate sets its end at 0 through the handle; truncate_by_name,
    // once the handle is gone, through the path, and only in the file of that identity: a path
    // that leads to another file or to none is left as it is, false with ERROR_FILE_NOT_FOUND.
    // Each is false with the last error set where it fails.
    BOOL (*is_disk_file)(HANDLE file, bool* disk_file);
    BOOL (*identify)(HANDLE file, FileIdentity* identity);
    BOOL (*truncate)(HANDLE file);
    BOOL (*truncate_by_name)(const Side& side, const FileIdentity& identity);
    BOOL (*remove)(const Side& side);
    void (*report)(const char* message);  // with the side's last error
    void (*fatal)(const char* message);   // reports, then ends the run
};

// The PC side of a copy (Win32) for path, and the device side (RAPI) for path as the messages
// give it and device_path as the device takes it.
Side pc_side(const char* path);
Side device_side(const char* path, const WCHAR* device_path);
