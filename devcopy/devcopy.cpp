// devcopy: copies one file between the PC and the device.
#include "devcopy.h"

#include "copy_job.h"
#include "process.h"
#include "report.h"
#include "streams.h"

int devcopy_main(int argc, char** argv)
{
    program_name = argc > 0 ? argv[0] : "";
    start_process();
    start_streams();
    CopyJob job;
    prepare_copy(argc, argv, &job);
    return transfer(job);
}
