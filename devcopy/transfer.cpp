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

// How the copy's loop ended: the call that failed, if one did, and what says why.
struct Outcome {
    std::int64_t total = 0;             // the bytes written; 64 bits, for files of 2 GiB and more
    const char* failed_call = nullptr;  // "Read" or "Write"; null when the whole source was copied
    const Side* failed_side = nullptr;  // the side whose last error says why
    // Or the code that says why where no side's last error does, given through the PC's
    // reporter: ERROR_OPERATION_ABORTED for a stop, ERROR_DISK_FULL for a short write.
    DWORD failure_code = 0;

    bool failed() const { return failed_call != nullptr; }

    Outcome fail_on(const char* call, const Side& side)
    {
        failed_call = call;
        failed_side = &side;
        return *this;
    }

    Outcome fail_with(const char* call, DWORD code)
    {
        failed_call = call;
        failure_code = code;
        return *this;
    }

    void report() const
    {
        if (!failed())
            return;
        if (failure_code != 0) {
            SetLastError(failure_code);
            report_host_error("%s", failed_call);
        } else {
            failed_side->report(failed_call);
        }
    }
};

// A file that cannot be opened ends the run, with its path as the message.
HANDLE open_or_end(const Side& side, DWORD access, DWORD disposition)
{
    HANDLE file = side.open(side, access, disposition);
    if (file == INVALID_HANDLE_VALUE)
        side.fatal(side.path);
    return file;
}

void write_dot()
{
    WaitingCall waiting;  // standard output may be a pipe that takes nothing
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
    Outcome outcome;
    for (;;) {
        if (stop_noted())
            return outcome.fail_with("Read", ERROR_OPERATION_ABORTED);
        DWORD got = 0;
        if (!copy.source.read(copy.in, block, COPY_BLOCK, &got))
            return outcome.fail_on("Read", copy.source);
        if (got == 0)
            return outcome;
        if (stop_noted())
            return outcome.fail_with("Read", ERROR_OPERATION_ABORTED);
        DWORD put = 0;
        if (!copy.dest.write(copy.out, block, got, &put))
            return outcome.fail_on("Write", copy.dest);
        if (put != got)
            return outcome.fail_with("Write", ERROR_DISK_FULL);
        outcome.total += put;
        if (outcome.total % COPY_BLOCK == 0)
            write_dot();
    }
}

// A failed destination's emptying (Side::empty). Whether one is owed (a file with an end to set)
// is looked at while the file is open. It is emptied through its handle before the close, or,
// where only the close failed, through its path before the removal takes a link: in that moment
// another run may open the file, as before the removal (README), and the path may have come to
// lead elsewhere, so the file's identity is kept while it is open. A look or an emptying that
// fails is said last, with its code.
struct Emptying {
    enum State { Nothing, Owed, Failed } state = Nothing;
    DWORD code = ERROR_SUCCESS;
    FileIdentity identity = {};

    void settle(BOOL done)
    {
        state = done ? Nothing : Failed;
        code = done ? ERROR_SUCCESS : GetLastError();
    }

    void empty(const Side& dest, HANDLE file)
    {
        if (state == Owed)
            settle(dest.empty(dest, file, identity));
    }
};

Emptying empty_before_close(const Copy& copy, bool failed)
{
    Emptying emptying;
    if (copy.dest.empty == nullptr)
        return emptying;
    bool has_end = false;
    if (!copy.dest.has_end(copy.out, &has_end))
        emptying.settle(FALSE);
    else if (has_end)
        emptying.state = Emptying::Owed;
    if (failed)
        emptying.empty(copy.dest, copy.out);
    else if (emptying.state == Emptying::Owed && !copy.dest.identify(copy.out, &emptying.identity))
        emptying.settle(FALSE);
    return emptying;
}

// Closes both files and reports in the direction's order: towards the device the reports come
// after both closes and give the codes as they stand then; from the device they come first.
// The destination's emptying comes right before its close. Its failed close (a network file
// system's write-back, a full disk found at the close) is a failed copy, said after the
// others; the source's changes nothing.
bool close_in_order(const Copy& copy, Direction direction, const Outcome& outcome,
                    Emptying* emptying)
{
    if (direction == DeviceToPc)
        outcome.report();
    copy.source.close(copy.in);
    *emptying = empty_before_close(copy, outcome.failed());
    bool closed = copy.dest.close(copy.out);
    if (direction == PcToDevice)
        outcome.report();
    if (!closed)
        copy.dest.report("Close");
    return closed;
}

// A failed copy's destination is emptied, where that is still owed, and removed. An emptying
// through the path that did not empty the copy's own file (the name leads to another file or
// to none, or could not be opened) leaves the name as it is: whatever it leads to now is not
// known to be what the copy made.
void remove_failed(const Side& dest, Emptying emptying)
{
    bool by_path = emptying.state == Emptying::Owed;
    emptying.empty(dest, INVALID_HANDLE_VALUE);
    bool found = !(by_path && emptying.state == Emptying::Failed);
    if (found && !dest.remove(dest))
        dest.report("Delete");
    if (emptying.state == Emptying::Failed) {
        SetLastError(emptying.code);
        report_host_error("Empty");
    }
}

// The newline that ends the dots, and after a whole copy its summary.
void summarise(const CopyJob& job, std::int64_t total, bool failed)
{
    WaitingCall waiting;  // standard output may be a pipe that takes nothing
    if (total >= COPY_BLOCK)
        std::fputs("\n", stdout);
    if (!failed) {
        std::int64_t seconds = std::time(nullptr) - job.start_time;
        std::printf("%" PRId64 " bytes in %" PRId64 " sec\n", total, seconds);
    }
}

}  // namespace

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
    Emptying emptying;
    bool closed = close_in_order(copy, job.direction, outcome, &emptying);
    bool failed = outcome.failed() || !closed;
    if (failed)
        remove_failed(copy.dest, emptying);
    summarise(job, outcome.total, failed);
    device_api.CeRapiUninit();
    end_held_run();
    return failed ? 1 : 0;
}
