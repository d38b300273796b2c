// os_error_text with any code: the prefix first, within its buffer, no carriage return left.
#include "fuzz_input.h"
#include "report.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    DWORD code = input.u32();
    const char* text = os_error_text(code);
    const void* end = std::memchr(text, '\0', REPORT_BUFFER_SIZE);
    std::string prefix = "OSError " + std::to_string(static_cast<int>(code)) + ": ";
    if (end == nullptr || std::strncmp(text, prefix.c_str(), prefix.size()) != 0 ||
        std::strchr(text, '\r') != nullptr)
        std::abort();
    return 0;
}
