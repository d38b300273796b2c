// The stand-in system message table and FormatMessageA over it.
#include "messages.h"

#include <cstring>

namespace {

struct Message {
    DWORD code;
    const char* text;
};

// The texts are this stand-in's own words. As in a system table, each ends in a carriage
// return and a line feed; code 34 keeps the shape of the system's text for it, two lines
// with insertion sequences.
// One row a line, aligned.
// clang-format off
const Message messages[] = {
    {0,    "The operation succeeded.\r\n"},
    {2,    "No file was found under that name.\r\n"},
    {3,    "No such path could be found.\r\n"},
    {4,    "Too many files are open to open one more.\r\n"},
    {5,    "Access to it is not allowed.\r\n"},
    {6,    "The handle does not name an open file.\r\n"},
    {19,   "The medium cannot be written to.\r\n"},
    {31,   "The system could not carry out the request.\r\n"},
    {32,   "Another handle holds the file open, so it cannot be used now.\r\n"},
    {34,   "The wrong disk is in the drive.\r\nPut %2 (serial number %3) into drive %1.\r\n"},
    {80,   "A file of that name is there already.\r\n"},
    {87,   "A parameter is not valid.\r\n"},
    {112,  "There is no space left on the disk.\r\n"},
    {122,  "The buffer given is too small for the data.\r\n"},
    {123,  "The file name, folder name or volume label is not well formed.\r\n"},
    {183,  "Something of that name exists already, so it cannot be created.\r\n"},
    {206,  "The file name or extension is longer than allowed.\r\n"},
    {223,  "The file is larger than the system allows.\r\n"},
    {317,  "No text is found for the message number %1 in %2.\r\n"},
    {995,  "The operation was stopped before it was done.\r\n"},
    {1117, "An input or output error stopped the request.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1921, "The links of the name cannot be followed to a file.\r\n"},
    {0x8007048F, "The device is not connected.\r\n"},  // the same, as an HRESULT
};
// clang-format on

}  // namespace

DWORD format_message_text(const char* text, DWORD flags, LPSTR buffer, DWORD size)
{
    // Without IGNORE_INSERTS the sequences would be expanded from values the caller has
    // not given; the stand-in refuses rather than read them.
    if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && std::strchr(text, '%') != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::size_t length = std::strlen(text);
    if (length + 1 > size) {
        // What fits is written before the failure, the most a platform may leave behind: a
        // caller must not take it for the text.
        if (size > 0) {
            std::memcpy(buffer, text, size - 1);
            buffer[size - 1] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message_id, DWORD, LPSTR buffer, DWORD size, void*)
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = nullptr;
    for (const Message& message : messages) {
        if (message.code == message_id)
            text = message.text;
    }
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    return format_message_text(text, flags, buffer, size);
}
