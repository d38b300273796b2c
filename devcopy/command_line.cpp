// devcopy's command line: the direction from the prefixes, the two paths, the destination's
// final name and the announcement.
#include "copy_job.h"
#include "device_api.h"
#include "paths.h"
#include "report.h"

#include <cstdio>
#include <cstdlib>

namespace {

const std::size_t PREFIX_LENGTH = 3;

[[noreturn]] void usage_exit()
{
    std::fprintf(stderr, "Usage: %s <srcpath> <destpath>\n", program_name);
    std::fprintf(stderr, "Paths must have prefix ce: or pc:\n");
    std::exit(1);
}

// prefix is in lower case; the argument's ASCII letters match in either case.
bool has_prefix(const char* argument, const char* prefix)
{
    for (std::size_t i = 0; i < PREFIX_LENGTH; ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;  // also at the end of a short argument
    }
    return true;
}

// dest_path names a folder: the file goes into it under the source's base name.
void complete_with_base_name(CopyJob* job)
{
    append_name(job->dest_path, base_name(job->source_path));
}

void resolve_device_destination(CopyJob* job)
{
    to_device_path(job->dest_path, job->device_path);
    DWORD attributes = device_api.CeGetFileAttributes(job->device_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (device_api.CeGetLastError() != ERROR_FILE_NOT_FOUND)
            fatal_device_error("CeGetFileAttributes");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        complete_with_base_name(job);
        to_device_path(job->dest_path, job->device_path);
    }
}

void resolve_pc_destination(CopyJob* job)
{
    DWORD attributes = GetFileAttributesA(job->dest_path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            fatal_host_error("GetFileAttributes");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        complete_with_base_name(job);
    }
}

}  // namespace

void take_command_line(int argc, char** argv, CopyJob* job)
{
    if (argc != 3)
        usage_exit();
    if (has_prefix(argv[1], "pc:") && has_prefix(argv[2], "ce:"))
        job->direction = PcToDevice;
    else if (has_prefix(argv[1], "ce:") && has_prefix(argv[2], "pc:"))
        job->direction = DeviceToPc;
    else
        usage_exit();

    take_argument_path(job->source_path, argv, 1, PREFIX_LENGTH);
    take_argument_path(job->dest_path, argv, 2, PREFIX_LENGTH);
    to_backslashes(job->source_path);
    to_backslashes(job->dest_path);
}

void settle_destination(CopyJob* job)
{
    if (job->direction == PcToDevice) {
        resolve_device_destination(job);
    } else {
        to_device_path(job->source_path, job->device_path);
        resolve_pc_destination(job);
    }
}

void announce_copy(const CopyJob& job)
{
    if (job.direction == PcToDevice)
        std::printf("Copying PC:%s to CE:%s\n", job.source_path, job.dest_path);
    else
        std::printf("Copying CE:%s to PC:%s\n", job.source_path, job.dest_path);
    // Written out now: a Ctrl+C before the copy holds its interrupts ends the tool at once,
    // as it ends any program, and leaves nothing behind in a buffer.
    std::fflush(stdout);
}
