// devcopy: copies one file between the PC and the device.
#include "devcopy.h"

#include "copy_job.h"
#include "process.h"
#include "report.h"
#include "session.h"
#include "streams.h"

#include <ctime>

int devcopy_main(int argc, char** argv)
{
    program_name = argc > 0 ? argv[0] : "";
    set_up_process();
    start_streams();
    CopyJob job;
    take_command_line(argc, argv, &job);
    open_session();
    job.start_time = std::time(nullptr);
    set_device_path(&job);
    resolve_destination(&job);
    announce_copy(job);
    return transfer(job);
}
