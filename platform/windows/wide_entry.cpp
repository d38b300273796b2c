// The Windows entry of each tool: wmain, so that the arguments come from the UTF-16 command line
// as the user typed them (narrow_arguments). TOOL_MAIN names the tool's main routine
// (devcopy_main, devmkdir_main).
#include "wide_arguments.h"

int TOOL_MAIN(int argc, char** argv);

// Wildcards stay as typed: the runtime expands none.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** wide_arguments)
{
    char** arguments = narrow_arguments(&argc, wide_arguments);
    return TOOL_MAIN(argc, arguments);
}
