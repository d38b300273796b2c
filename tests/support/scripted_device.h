// The scripted device: a DeviceApi binding whose results the test sets and whose calls it reads
// back.
#pragma once

#include "device_api.h"

#include <cstdint>
#include <optional>
#include <string>

enum class Op {
    RapiInit,
    RapiUninit,
    GetLastError,
    GetFileAttributes,
    CreateFile,
    ReadFile,
    WriteFile,
    CloseHandle,
    DeleteFile,
    CreateDirectory,
    // The PC side's file calls, where the tool tests trace them (traced_pc_files.cpp).
    PcGetFileAttributes,
    PcCreateFile,
    PcReadFile,
    PcWriteFile,
    PcCloseHandle,
    PcSetEndOfFile,
    PcGetFileInformation,
    PcDeleteFile,
};

const char* op_name(Op op);

struct DeviceCall {
    Op op;
    std::size_t sequence;     // place among all calls, the PC side's included
    char path[MAX_PATH * 4];  // UTF-8 of the path passed, for the calls that take one
    DWORD access;
    DWORD disposition;
    DWORD size;
};

// A part of a PC file's identity, as GetFileInformationByHandle gives it.
enum class IdentityPart { none, volume, index_high, index_low };

// What the device answers. Blocks are counted from 0 in the order of the calls; -1 is never.
struct DeviceScript {
    HRESULT init_result = S_OK;
    unsigned init_seconds = 0;  // how long CeRapiInit takes, as a real connection can
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    DWORD attributes_error = ERROR_FILE_NOT_FOUND;
    bool open_fails = false;
    DWORD open_error = ERROR_FILE_NOT_FOUND;
    std::uint64_t source_size = 0;     // a device source's bytes are pattern_byte(0 .. size - 1)
    DWORD read_chunk = 0;              // when not 0, a read delivers at most this many bytes
    std::int64_t read_paused_at = -1;  // that read waits until resumed is set (5 s at most)
    std::optional<Op> paused_op;       // CreateFile or RapiUninit waits so too, as a device can
    std::int64_t read_fails_at = -1;
    DWORD read_error = ERROR_IO_DEVICE;
    std::int64_t write_paused_at = -1;  // that write waits as a paused read does
    std::int64_t write_fails_at = -1;
    DWORD write_error = ERROR_DISK_FULL;
    std::int64_t short_write_at = -1;     // that write reports success but takes one byte less
    std::int64_t pc_short_write_at = -1;  // so does that write of the PC side
    bool close_fails = false;             // CeCloseHandle closes, then reports a failure
    DWORD close_error = ERROR_DISK_FULL;
    bool pc_close_fails = false;     // so does the PC side's CloseHandle, with ERROR_IO_DEVICE
    bool pc_set_end_fails = false;   // the PC side's SetEndOfFile fails, with ERROR_IO_DEVICE
    bool pc_identify_fails = false;  // its GetFileInformationByHandle, with ERROR_ACCESS_DENIED
    // Each GetFileInformationByHandle of the PC side after the first gives that part of the
    // file's identity changed, the rest as it was, as another file with the same volume or
    // index would: a pair no file system hands out without privileges.
    IdentityPart pc_identity_moves = IdentityPart::none;
    bool delete_fails = false;
    DWORD delete_error = ERROR_ACCESS_DENIED;
    bool create_directory_fails = false;
    DWORD create_directory_error = ERROR_ALREADY_EXISTS;
};

// Lives in memory shared with the children that run the tools.
struct ScriptedDevice {
    DeviceScript script;
    DWORD last_error;  // what CeGetLastError gives; a failure sets it
    std::size_t call_count;
    DeviceCall calls[1024];  // the device's calls only, so that tests can index them
    std::size_t pc_call_count;
    DeviceCall pc_calls[256];
    std::size_t next_sequence;
    std::uint64_t read_position;
    std::int64_t reads;
    std::int64_t writes;
    std::int64_t pc_writes;
    std::int64_t pc_identifications;
    std::uint64_t bytes_written;
    bool written_is_pattern;  // every byte written so far was pattern_byte of its position
    bool path_unterminated;   // a path came with no NUL within MAX_PATH units
    volatile bool paused;     // a paused call is waiting
    volatile bool resumed;    // set by the test to let a paused call go on
};

// Reset to a fresh script before each test.
ScriptedDevice& scripted_device();
void reset_scripted_device();

// The device's ops as a line such as "RapiInit GetFileAttributes CreateFile".
std::string device_trace();
// Every op, the PC side's too, as "pc:CreateFile" and so on.
std::string call_trace();

// Puts a PC call in the log, with its path if it takes one.
void record_pc_call(Op op, const char* path);
