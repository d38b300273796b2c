// The stand-in's texts as the tests expect them, written here apart from its message table, so
// that a changed text there fails the tests that see it.
#include "error_lines.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Expected {
    unsigned code;
    const char* text;
};

const Expected expected_texts[] = {
    {0, "The operation succeeded."},
    {2, "No file was found under that name."},
    {3, "No such path could be found."},
    {5, "Access to it is not allowed."},
    {32, "Another handle holds the file open, so it cannot be used now."},
    {112, "There is no space left on the disk."},
    {123, "The file name, folder name or volume label is not well formed."},
    {183, "Something of that name exists already, so it cannot be created."},
    {206, "The file name or extension is longer than allowed."},
    {995, "The operation was stopped before it was done."},
    {1117, "An input or output error stopped the request."},
    {0x8007048F, "The device is not connected."},
};

}  // namespace

std::string os_error_text_of(unsigned code)
{
    for (const Expected& row : expected_texts) {
        if (row.code == code)
            return "OSError " + std::to_string(static_cast<int>(code)) + ": " + row.text + " \n";
    }
    std::fprintf(stderr, "error_lines.cpp has no text for code %u\n", code);
    std::abort();
}

std::string os_error(unsigned code)
{
    return os_error_text_of(code) + "\n";
}
