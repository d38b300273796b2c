// devcopy's block transfer: open both sides, copy with progress dots, clean up, summarise.
#include "copy_job.h"
#include "device_api.h"
#include "process.h"
#include "report.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

// The file calls of one side of the copy. The PC side is given the narrow path, the
// device side the job's device_path.
struct Side {
    HANDLE (*open)(const CopyJob& job, const char* path, DWORD access, DWORD disposition);
    BOOL (*read)(HANDLE file, void* buffer, DWORD size, DWORD* done);
    BOOL (*write)(HANDLE file, const void* buffer, DWORD size, DWORD* done);
    BOOL (*close)(HANDLE file);
    void (*empty)(HANDLE file);
    BOOL (*remove)(const CopyJob& job, const char* path);
    bool on_device;
};

HANDLE pc_open(const CopyJob&, const char* path, DWORD access, DWORD disposition)
{
    return CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pipe's read or write may wait for its other end: a stop ends it (enter_waiting_call).
BOOL pc_read(HANDLE file, void* buffer, DWORD size, DWORD* done)
{
    enter_waiting_call();
    BOOL ok = ReadFile(file, buffer, size, done, nullptr);
    leave_waiting_call();
    return ok;
}

BOOL pc_write(HANDLE file, const void* buffer, DWORD size, DWORD* done)
{
    enter_waiting_call();
    BOOL ok = WriteFile(file, buffer, size, done, nullptr);
    leave_waiting_call();
    return ok;
}

BOOL pc_close(HANDLE file)
{
    return CloseHandle(file);
}

// A PC destination may be a link: CreateFile followed it, and DeleteFile removes the link
// alone. Emptied before it is closed, the file it leads to holds no part of the source either.
// The results are not looked at: a pipe has no end to set, and the removal follows anyway.
void pc_empty(HANDLE file)
{
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
}

BOOL pc_remove(const CopyJob&, const char* path)
{
    return DeleteFileA(path);
}

HANDLE device_open(const CopyJob& job, const char*, DWORD access, DWORD disposition)
{
    return device_api.CeCreateFile(job.device_path, access, 0, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL device_read(HANDLE file, void* buffer, DWORD size, DWORD* done)
{
    return device_api.CeReadFile(file, buffer, size, done, nullptr);
}

BOOL device_write(HANDLE file, const void* buffer, DWORD size, DWORD* done)
{
    return device_api.CeWriteFile(file, buffer, size, done, nullptr);
}

BOOL device_close(HANDLE file)
{
    return device_api.CeCloseHandle(file);
}

// The device's file system has no links: the removal takes what was written.
void device_empty(HANDLE)
{
}

BOOL device_remove(const CopyJob& job, const char*)
{
    return device_api.CeDeleteFile(job.device_path);
}

const Side PC_SIDE = {pc_open, pc_read, pc_write, pc_close, pc_empty, pc_remove, false};
const Side DEVICE_SIDE = {device_open,  device_read,   device_write, device_close,
                          device_empty, device_remove, true};

void report_on(const Side& side, const char* message)
{
    if (side.on_device)
        report_device_error("%s", message);
    else
        report_host_error("%s", message);
}

[[noreturn]] void fatal_on(const Side& side, const char* path)
{
    if (side.on_device)
        fatal_device_error("%s", path);
    fatal_host_error("%s", path);
}

// An interrupt stops the copy as a failed read would, with ERROR_OPERATION_ABORTED. It is
// the PC's event, so the PC's reporter gives it, whichever side the source is on: RAPI has no
// way to set the device's last error.
//
// A write that reported success but took less than it was offered set no code: what stands is
// an earlier call's (the attribute query's 2, CREATE_ALWAYS's 183, or 0). Such a write is
// reported as the disk being full, ERROR_DISK_FULL, on either side, through the PC's reporter
// as the interrupt is.
void report_failures(const Side& source, BOOL read_ok, bool stopped, const Side& dest,
                     BOOL write_ok, bool short_write)
{
    if (stopped) {
        SetLastError(ERROR_OPERATION_ABORTED);
        report_host_error("Read");
    } else if (!read_ok) {
        report_on(source, "Read");
    }
    if (short_write) {
        SetLastError(ERROR_DISK_FULL);
        report_host_error("Write");
    } else if (!write_ok) {
        report_on(dest, "Write");
    }
}

}  // namespace

int transfer(const CopyJob& job)
{
    const Side& source = job.direction == PcToDevice ? PC_SIDE : DEVICE_SIDE;
    const Side& dest = job.direction == PcToDevice ? DEVICE_SIDE : PC_SIDE;

    HANDLE in = source.open(job, job.source_path, GENERIC_READ, OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE)
        fatal_on(source, job.source_path);
    // From here until the run ends, a request to stop is noted and taken before the next read
    // and after it: a block read while it came is not written, and the destination is
    // removed, so that no part of the source stays behind under the final name. A read that
    // finds the end means the copy is complete, whatever came in meanwhile.
    hold_interrupts();
    HANDLE out = dest.open(job, job.dest_path, GENERIC_WRITE, CREATE_ALWAYS);
    if (out == INVALID_HANDLE_VALUE)
        fatal_on(dest, job.dest_path);

    char block[COPY_BLOCK];
    // 64 bits, so that the dots and the summary stay exact for files of 2 GiB and more.
    std::int64_t total = 0;
    BOOL read_ok = TRUE;
    BOOL write_ok = TRUE;
    bool stopped = false;
    bool short_write = false;
    for (;;) {
        // The stop is looked at before each read, so that one that came while a block or a
        // dot was written does not wait on a source that sends nothing more, and after it, so
        // that a block read while it came is not written. A PC-side read that waited when the
        // stop came has failed with its own 995.
        DWORD got = 0;
        stopped = copy_takes_stop();
        if (!stopped) {
            read_ok = source.read(in, block, COPY_BLOCK, &got);
            if (!read_ok || got == 0)
                break;
            stopped = copy_takes_stop();
        }
        if (stopped) {
            read_ok = FALSE;
            break;
        }
        DWORD put = 0;
        write_ok = dest.write(out, block, got, &put);
        // A write that takes less than it was offered would leave a truncated file behind
        // a success; it counts as a failed write.
        if (write_ok && put != got) {
            write_ok = FALSE;
            short_write = true;
        }
        if (!write_ok)
            break;
        total += put;
        if (total % COPY_BLOCK == 0) {
            enter_waiting_call();  // standard output may be a pipe that takes nothing
            std::fputc('.', stdout);
            std::fflush(stdout);
            leave_waiting_call();
        }
    }

    // Towards the device both files are closed before the reports, which then give the
    // codes as they stand after the closes; from the device the reports come first. A
    // destination whose close fails (a network file system's write-back, a full disk found
    // at the close) is a failed copy, reported after the others; a failed close of the
    // source changes nothing.
    bool failed = !read_ok || !write_ok;
    BOOL closed = TRUE;
    if (job.direction == PcToDevice) {
        source.close(in);
        if (failed)
            dest.empty(out);
        closed = dest.close(out);
        report_failures(source, read_ok, stopped, dest, write_ok, short_write);
    } else {
        report_failures(source, read_ok, stopped, dest, write_ok, short_write);
        source.close(in);
        if (failed)
            dest.empty(out);
        closed = dest.close(out);
    }
    if (!closed)
        report_on(dest, "Close");

    int result = 0;
    if (failed || !closed) {
        result = 1;
        if (!dest.remove(job, job.dest_path))
            report_on(dest, "Delete");
    }
    if (total >= COPY_BLOCK)
        std::fputs("\n", stdout);
    if (result == 0) {
        std::int64_t seconds = std::time(nullptr) - job.start_time;
        std::printf("%" PRId64 " bytes in %" PRId64 " sec\n", total, seconds);
    }
    device_api.CeRapiUninit();
    end_held_run();
    return result;
}
