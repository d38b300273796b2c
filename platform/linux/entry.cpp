// The Linux entry of each tool: the arguments are bytes, handed on as they come.
// TOOL_MAIN names the tool's main routine (devcopy_main, devmkdir_main).
int TOOL_MAIN(int argc, char** argv);

int main(int argc, char** argv)
{
    return TOOL_MAIN(argc, argv);
}
