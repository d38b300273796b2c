// devmkdir: creates one directory on the device with one request, leaving every check to the
// device.
#include "devmkdir.h"

#include "device_api.h"
#include "paths.h"
#include "process.h"
#include "report.h"
#include "session.h"
#include "streams.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void usage_exit()
{
    std::fprintf(stderr, "Usage: %s <dirname>\n", program_name);
    std::exit(1);
}

}  // namespace

int devmkdir_main(int argc, char** argv)
{
    program_name = argc > 0 ? argv[0] : "";
    set_up_process();
    start_streams();
    if (argc != 2)
        usage_exit();

    // The argument is a device path and nothing else: a "ce:" at its start stays.
    char path[MAX_PATH];
    copy_argument_path(path, argv, 1, 0);
    to_backslashes(path);
    std::printf("Creating directory %s\n", path);
    std::fflush(stdout);  // before the device is asked (streams.h)

    WCHAR device_path[MAX_PATH];
    to_device_path(path, device_path);

    open_session();
    if (!device_api.CeCreateDirectory(device_path, nullptr))
        fatal_device_error("CreateDirectory");
    device_api.CeRapiUninit();
    return 0;
}
