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
    {4, "Too many files are open to open one more."},
    {5, "Access to it is not allowed."},
    {6, "The handle does not name an open file."},
    {19, "The medium cannot be written to."},
    {31, "The system could not carry out the request."},
    {32, "Another handle holds the file open, so it cannot be used now."},
    {80, "A file of that name is there already."},
    {87, "A parameter is not valid."},
    {112, "There is no space left on the disk."},
    {122, "The buffer given is too small for the data."},
    {123, "The file name, folder name or volume label is not well formed."},
    {183, "Something of that name exists already, so it cannot be created."},
    {206, "The file name or extension is longer than allowed."},
    {223, "The file is larger than the system allows."},
    {317, "No text is found for the message number %1 in %2."},
    {995, "The operation was stopped before it was done."},
    {1117, "An input or output error stopped the request."},
    {1167, "The device is not connected."},
    {1921, "The links of the name cannot be followed to a file."},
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
