// Runs a tool's main routine on a fuzzed command line, with fuzzed answers from both sides.
// TOOL_MAIN names the routine. Each exit of the tool returns here, through a wrapped exit.
#include "fuzz_input.h"
#include "scripted_device.h"
#include "scripted_pc_files.h"

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

int TOOL_MAIN(int argc, char** argv);

namespace {
std::jmp_buf exit_point;
bool in_tool = false;
}  // namespace

extern "C" [[noreturn]] void __real_exit(int status);

// Linked with --wrap=exit: the tool's exits come back to the fuzzer, all others are real.
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (in_tool)
        std::longjmp(exit_point, 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    reset_scripted_device();
    DeviceScript& device = scripted_device().script;
    device.init_result = static_cast<HRESULT>(input.pick({0, 1, 0x8007048F}));
    device.attributes =
        input.pick({INVALID_FILE_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_NORMAL});
    device.attributes_error = input.pick({ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND});
    device.open_fails = input.flag();
    device.open_error = input.pick({ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED});
    device.source_size = input.byte() * 97u;
    device.read_fails_at = input.block();
    device.write_fails_at = input.block();
    device.short_write_at = input.block();
    device.read_error = device.write_error = input.pick({ERROR_DISK_FULL, 0, 0x80000000});
    device.delete_fails = input.flag();
    device.create_directory_fails = input.flag();
    device.create_directory_error = input.pick({ERROR_ALREADY_EXISTS, ERROR_INVALID_NAME});
    scripted_device().last_error = input.u32();

    reset_scripted_pc();
    pc_script.attributes =
        input.pick({INVALID_FILE_ATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_NORMAL});
    pc_script.attributes_error = input.pick({ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND});
    pc_script.source_open_fails = input.flag();
    pc_script.dest_open_fails = input.flag();
    pc_script.open_error = input.pick({ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION});
    pc_script.source_size = input.byte() * 97u;
    pc_script.read_fails_at = input.block();
    pc_script.write_fails_at = input.block();
    pc_script.short_write_at = input.block();
    pc_script.io_error = input.pick({ERROR_DISK_FULL, ERROR_IO_DEVICE});
    pc_script.delete_fails = input.flag();
    pc_script.delete_error = input.pick({ERROR_ACCESS_DENIED, 4660});
    SetLastError(input.u32());

    std::vector<std::string> words = input.words(16);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    if (setjmp(exit_point) == 0) {
        in_tool = true;
        TOOL_MAIN(static_cast<int>(words.size()), argv.data());
    }
    in_tool = false;
    if (scripted_device().path_unterminated)
        std::abort();
    return 0;
}
