// devcopy's block transfer: open both sides, copy with progress dots, clean up, summarise.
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

// How the copy's loop ended: the one call that failed, if any, and how it is reported.
struct Outcome {
    std::int64_t total = 0;          // the bytes written; 64 bits, for files of 2 GiB and more
    const char* failed = nullptr;    // "Read" or "Write"; null when the whole source was copied
    const Side* reporter = nullptr;  // whose reporter gives the failure with its last error
    // A code of the copy's own, given through the PC's reporter instead of a side's last
    // error: ERROR_OPERATION_ABORTED for a stop, ERROR_DISK_FULL for a short write; 0 if none.
    DWORD own_code = 0;

    void fail(const char* call, const Side& side)
    {
        failed = call;
        reporter = &side;
    }

    void fail_with(const char* call, DWORD code)
    {
        failed = call;
        own_code = code;
    }

    void report() const
    {
        if (failed == nullptr)
            return;
        if (own_code != 0) {
            SetLastError(own_code);
            report_host_error("%s", failed);
        } else {
            reporter->report(failed);
        }
    }
};

// Copies block by block until the source ends or a call fails. The stop is looked at before
// each read, so that one that came while a block or a dot was written does not wait on a
// source that sends nothing more, and after it, so that a block read while it came is not
// written. A PC-side read that waited when the stop came has failed with its own 995.
//
// A stop is reported as a failed read would be, with ERROR_OPERATION_ABORTED. It is the PC's
// event, so the PC's reporter gives it, whichever side the source is on: RAPI has no way to
// set the device's last error. A write that reported success but took less than it was
// offered set no code: what stands is an earlier call's (the attribute query's 2,
// CREATE_ALWAYS's 183, or 0). It would leave a truncated file behind a success, so it is
// reported as the disk being full, ERROR_DISK_FULL, on either side, through the PC's reporter
// as the stop is.
Outcome copy_blocks(const Side& source, HANDLE in, const Side& dest, HANDLE out)
{
    char block[COPY_BLOCK];
    Outcome outcome;
    for (;;) {
        DWORD got = 0;
        if (stop_noted()) {
            outcome.fail_with("Read", ERROR_OPERATION_ABORTED);
            return outcome;
        }
        if (!source.read(in, block, COPY_BLOCK, &got)) {
            outcome.fail("Read", source);
            return outcome;
        }
        if (got == 0)
            return outcome;
        if (stop_noted()) {
            outcome.fail_with("Read", ERROR_OPERATION_ABORTED);
            return outcome;
        }
        DWORD put = 0;
        if (!dest.write(out, block, got, &put)) {
            outcome.fail("Write", dest);
            return outcome;
        }
        if (put != got) {
            outcome.fail_with("Write", ERROR_DISK_FULL);
            return outcome;
        }
        outcome.total += put;
        if (outcome.total % COPY_BLOCK == 0) {
            enter_waiting_call();  // standard output may be a pipe that takes nothing
            std::fputc('.', stdout);
            std::fflush(stdout);
            leave_waiting_call();
        }
    }
}

// Closes both files, reports, removes a failed destination, prints the summary and closes the
// session. Towards the device both files are closed before the reports, which then give the
// codes as they stand after the closes; from the device the reports come first. A destination
// whose close fails (a network file system's write-back, a full disk found at the close) is a
// failed copy, reported after the others; a failed close of the source changes nothing.
int finish(const CopyJob& job, const Side& source, HANDLE in, const Side& dest, HANDLE out,
           const Outcome& outcome)
{
    bool failed = outcome.failed != nullptr;
    if (job.direction == DeviceToPc)
        outcome.report();
    source.close(in);
    // An emptying that fails leaves part of the source in the file a link led to: it is said
    // after the run's other reports, with the code it met.
    DWORD not_emptied = ERROR_SUCCESS;
    if (failed && dest.empty != nullptr && !dest.empty(out))
        not_emptied = GetLastError();
    BOOL closed = dest.close(out);
    if (job.direction == PcToDevice)
        outcome.report();
    if (!closed)
        dest.report("Close");

    int result = 0;
    if (failed || !closed) {
        result = 1;
        if (!dest.remove(dest))
            dest.report("Delete");
    }
    if (not_emptied != ERROR_SUCCESS) {
        SetLastError(not_emptied);
        report_host_error("Empty");
    }
    enter_waiting_call();  // standard output may be a pipe that takes nothing
    if (outcome.total >= COPY_BLOCK)
        std::fputs("\n", stdout);
    if (result == 0) {
        std::int64_t seconds = std::time(nullptr) - job.start_time;
        std::printf("%" PRId64 " bytes in %" PRId64 " sec\n", outcome.total, seconds);
    }
    leave_waiting_call();
    device_api.CeRapiUninit();
    end_held_run();
    return result;
}

}  // namespace

int transfer(const CopyJob& job)
{
    bool to_device = job.direction == PcToDevice;
    Side source =
        to_device ? pc_side(job.source_path) : device_side(job.source_path, job.device_path);
    Side dest = to_device ? device_side(job.dest_path, job.device_path) : pc_side(job.dest_path);

    HANDLE in = source.open(source, GENERIC_READ, OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE)
        source.fatal(source.path);
    // From here until the run ends, a request to stop is noted and taken before the next read
    // and after it: a block read while it came is not written, and the destination is
    // removed, so that no part of the source stays behind under the final name. A read that
    // finds the end means the copy is complete, whatever came in meanwhile.
    hold_interrupts();
    HANDLE out = dest.open(dest, GENERIC_WRITE, CREATE_ALWAYS);
    if (out == INVALID_HANDLE_VALUE)
        dest.fatal(dest.path);
    return finish(job, source, in, dest, out, copy_blocks(source, in, dest, out));
}
