// devcopy's run from the device to the PC, linked from the tool's own objects, with one step left
// out: the query of the PC destination's attributes. Wine's GetFileAttributesA fails with
// ERROR_BAD_DEV_TYPE (66) for every named pipe, so devcopy ends at that query under Wine, and no
// row could hold its write to a pipe there; CreateFileA opens the same pipe. Here the
// destination is taken as given, and the copy is the tool's: its entry, its session, its
// transfer (the PC side's calls, the held interrupts, the console handler, the held run's end).
//   copy_to_pipe.exe ce:SOURCE pc:DESTINATION    the arguments devcopy takes
// Any other direction is refused with status 2.
#include "copy_job.h"
#include "process.h"
#include "report.h"
#include "session.h"
#include "streams.h"

#include <ctime>

int copy_to_pipe_main(int argc, char** argv)
{
    program_name = argc > 0 ? argv[0] : "";
    set_up_process();
    start_streams();
    CopyJob job;
    take_command_line(argc, argv, &job);
    if (job.direction != DeviceToPc)
        return 2;
    open_session();
    job.start_time = std::time(nullptr);
    set_device_path(&job);  // and not resolve_destination, the attribute query
    announce_copy(job);
    return transfer(job);
}
