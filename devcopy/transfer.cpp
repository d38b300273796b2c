// devcopy's block transfer: the copy's loop and its end, written once for both directions over
// the two sides (sides.h).
#include "copy_job.h"
#include "device_api.h"
#include "process.h"
#include "report.h"
#include "sides.h"
#include "stop_requests.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace {

// The copy's two sides and their open files.
struct Copy {
    Side source;
    Side dest;
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
};

// How the copy's loop ended: the bytes written and, where a call failed, the call and what says
// why.
struct Outcome {
    std::int64_t total = 0;             // 64 bits, for files of 2 GiB and more
    const char* failed_call = nullptr;  // "Read" or "Write"; null when the whole source was copied
    const Side* failed_side = nullptr;  // the side whose last error says why, or
    DWORD failure_code = 0;             // the code that says why, given through the PC's reporter

    bool failed() const { return failed_call != nullptr; }
};

Outcome failed_with_side_error(std::int64_t total, const char* call, const Side& side)
{
    return {.total = total, .failed_call = call, .failed_side = &side};
}

Outcome failed_with_code(std::int64_t total, const char* call, DWORD code)
{
    return {.total = total, .failed_call = call, .failure_code = code};
}

void report_failure(const Outcome& outcome)
{
    if (!outcome.failed())
        return;
    if (outcome.failed_side != nullptr) {
        outcome.failed_side->report(outcome.failed_call);
    } else {
        SetLastError(outcome.failure_code);
        report_host_error("%s", outcome.failed_call);
    }
}

HANDLE open_or_end(const Side& side, DWORD access, DWORD disposition)
{
    HANDLE file = side.open(side, access, disposition);
    if (file == INVALID_HANDLE_VALUE)
        side.fatal(side.path);
    return file;
}

void write_dot()
{
    StoppableCall stoppable;
    std::fputc('.', stdout);
    std::fflush(stdout);
}

// Copies block by block until the source ends or a call fails, and looks for a stop before and
// after each read (stop_requests.h). A stop is a failed read with ERROR_OPERATION_ABORTED, the
// PC's event, whichever side the source is on (RAPI cannot set the device's last error); a PC
// read that waited when it came has failed with its own 995. A write that took less than it
// was offered set no code (what stands is an earlier call's: 2, 183 or 0) and would leave a
// truncated file behind a success: it is a full disk, ERROR_DISK_FULL, on either side.
Outcome copy_blocks(const Copy& copy)
{
    char block[COPY_BLOCK];
    std::int64_t total = 0;
    for (;;) {
        if (stop_noted())
            return failed_with_code(total, "Read", ERROR_OPERATION_ABORTED);
        DWORD got = 0;
        if (!copy.source.read(copy.in, block, COPY_BLOCK, &got))
            return failed_with_side_error(total, "Read", copy.source);
        if (got == 0)
            return {.total = total};
        if (stop_noted())
            return failed_with_code(total, "Read", ERROR_OPERATION_ABORTED);
        DWORD put = 0;
        if (!copy.dest.write(copy.out, block, got, &put))
            return failed_with_side_error(total, "Write", copy.dest);
        if (put != got)
            return failed_with_code(total, "Write", ERROR_DISK_FULL);
        total += put;
        if (total % COPY_BLOCK == 0)
            write_dot();
    }
}

// A failed copy's PC destination is truncated before its removal, which takes a link alone
// (sides.h). What the destination's close leaves of it: nothing to do (the file keeps nothing,
// is on the device, or was truncated through its handle), a truncation by name should only the
// close fail, or a truncation that failed, with its code, which is said last.
struct Truncation {
    enum State { None, ByName, Failed } state = None;
    DWORD code = ERROR_SUCCESS;
    FileIdentity identity = {};  // for ByName: the file that the copy wrote
};

Truncation failed_truncation()
{
    return {.state = Truncation::Failed, .code = GetLastError()};
}

// Right before the destination's close: a failed copy's disk file is truncated through its
// handle; a whole copy's is identified, so that only that file is truncated by name should the
// close fail.
Truncation truncate_before_close(const Side& dest, HANDLE file, bool failed)
{
    if (dest.truncate == nullptr)
        return {};
    bool disk_file = false;
    if (!dest.is_disk_file(file, &disk_file))
        return failed_truncation();
    if (!disk_file)
        return {};
    if (failed)
        return dest.truncate(file) ? Truncation{} : failed_truncation();
    Truncation by_name = {.state = Truncation::ByName};
    if (!dest.identify(file, &by_name.identity))
        return failed_truncation();
    return by_name;
}

void report_failed_truncation(const Truncation& truncation)
{
    SetLastError(truncation.code);
    report_host_error("Empty");
}

// A failed copy's destination is truncated by name, where that is left to do, and removed. A
// name under which the copy's own file is not found (it leads to another file or to none, or
// cannot be opened) is left as it is: what it leads to now is not what the copy made.
void remove_failed(const Side& dest, Truncation truncation)
{
    if (truncation.state == Truncation::ByName) {
        if (!dest.truncate_by_name(dest, truncation.identity)) {
            report_failed_truncation(failed_truncation());
            return;
        }
        truncation = {};
    }
    if (!dest.remove(dest))
        dest.report("Delete");
    if (truncation.state == Truncation::Failed)
        report_failed_truncation(truncation);
}

// The newline that ends the dots, and after a whole copy its summary.
void summarise(const CopyJob& job, std::int64_t total, bool failed)
{
    StoppableCall stoppable;
    if (total >= COPY_BLOCK)
        std::fputs("\n", stdout);
    if (!failed) {
        std::int64_t seconds = std::time(nullptr) - job.start_time;
        std::printf("%" PRId64 " bytes in %" PRId64 " sec\n", total, seconds);
    }
}

}  // namespace

// The copy's end, in this order: the loop's failure said where the direction puts it (from the
// device before the closes, towards it after both, with the codes as they stand then); the
// source closed; the destination truncated or identified, then closed; a failed close of the
// destination (a network file system's write-back, a full disk found at the close) said after
// the others, and a failed copy; a failed copy's destination removed; the dots' newline and the
// summary; the session closed. The source's failed close changes nothing.
int transfer(const CopyJob& job)
{
    bool to_device = job.direction == PcToDevice;
    Copy copy = {.source = to_device ? pc_side(job.source_path)
                                     : device_side(job.source_path, job.device_path),
                 .dest = to_device ? device_side(job.dest_path, job.device_path)
                                   : pc_side(job.dest_path)};
    copy.in = open_or_end(copy.source, GENERIC_READ, OPEN_EXISTING);
    hold_interrupts();  // stop_requests.h
    copy.out = open_or_end(copy.dest, GENERIC_WRITE, CREATE_ALWAYS);
    Outcome outcome = copy_blocks(copy);

    if (!to_device)
        report_failure(outcome);
    copy.source.close(copy.in);
    Truncation truncation = truncate_before_close(copy.dest, copy.out, outcome.failed());
    bool closed = copy.dest.close(copy.out);
    if (to_device)
        report_failure(outcome);
    if (!closed)
        copy.dest.report("Close");
    bool failed = outcome.failed() || !closed;
    if (failed)
        remove_failed(copy.dest, truncation);
    summarise(job, outcome.total, failed);
    device_api.CeRapiUninit();
    end_held_run();
    return failed ? 1 : 0;
}
