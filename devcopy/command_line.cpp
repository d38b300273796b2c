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

// A destination not made yet has INVALID_FILE_ATTRIBUTES, whose folder bit is set too.
bool names_folder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether dest_path names a folder, asked of the destination's side; a failed query ends the run.
bool device_destination_is_folder(const CopyJob& job)
{
    DWORD attributes = device_api.CeGetFileAttributes(job.device_path);
    if (attributes == INVALID_FILE_ATTRIBUTES &&
        device_api.CeGetLastError() != ERROR_FILE_NOT_FOUND)
        fatal_device_error("CeGetFileAttributes");
    return names_folder(attributes);
}

bool pc_destination_is_folder(const CopyJob& job)
{
    DWORD attributes = GetFileAttributesA(job.dest_path);
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() != ERROR_FILE_NOT_FOUND)
        fatal_host_error("GetFileAttributes");
    return names_folder(attributes);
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

    copy_argument_path(job->source_path, argv, 1, PREFIX_LENGTH);
    copy_argument_path(job->dest_path, argv, 2, PREFIX_LENGTH);
    to_backslashes(job->source_path);
    to_backslashes(job->dest_path);
}

void set_device_path(CopyJob* job)
{
    const char* device_side = job->direction == PcToDevice ? job->dest_path : job->source_path;
    to_device_path(device_side, job->device_path);
}

void resolve_destination(CopyJob* job)
{
    bool to_device = job->direction == PcToDevice;
    if (to_device ? !device_destination_is_folder(*job) : !pc_destination_is_folder(*job))
        return;
    append_name(job->dest_path, base_name(job->source_path));
    if (to_device)
        set_device_path(job);
}

void announce_copy(const CopyJob& job)
{
    if (job.direction == PcToDevice)
        std::printf("Copying PC:%s to CE:%s\n", job.source_path, job.dest_path);
    else
        std::printf("Copying CE:%s to PC:%s\n", job.source_path, job.dest_path);
    std::fflush(stdout);  // before the copy waits on the device (streams.h)
}
