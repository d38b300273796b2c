// The codes the Linux stand-ins give, each with its words as the tests expect them: written
// here apart from the stand-in's message table, so that a changed text there fails the tests
// that see it.
#include "error_lines.h"

#include "device_rules.h"
#include "win32.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Every code the Linux stand-ins (the PC side, the device store and the device's rules) set or
// return, whatever produces it, each with where it comes from: an errno, the device's rules,
// or a call of their own.
const StandInCode stand_in_codes[] = {
    // the last error before any failure
    {ERROR_SUCCESS, "The operation succeeded."},
    // errno; the device's rules
    {ERROR_FILE_NOT_FOUND, "No file was found under that name."},
    // errno; a missing folder on the way; the device's rules
    {ERROR_PATH_NOT_FOUND, "No such path could be found."},
    // errno
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open to open one more."},
    // errno; a folder opened as a file; the device's rules
    {ERROR_ACCESS_DENIED, "Access to it is not allowed."},
    // errno
    {ERROR_INVALID_HANDLE, "The handle does not name an open file."},
    // errno
    {ERROR_WRITE_PROTECT, "The medium cannot be written to."},
    // an errno without a code of its own
    {ERROR_GEN_FAILURE, "The system could not carry out the request."},
    // errno; a name that kept changing under an open or removal
    {ERROR_SHARING_VIOLATION, "Another handle holds the file open, so it cannot be used now."},
    // errno
    {ERROR_FILE_EXISTS, "A file of that name is there already."},
    // errno; a share mode, a move, a code page, message flags
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    // errno
    {ERROR_DISK_FULL, "There is no space left on the disk."},
    // a text or name longer than the buffer given
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the data."},
    // the device's path rules; a lone surrogate in the store; a PC name with a character that
    // Windows refuses
    {ERROR_INVALID_NAME, "The file name, folder name or volume label is not well formed."},
    // the device's rules
    {ERROR_ALREADY_EXISTS, "Something of that name exists already, so it cannot be created."},
    // errno; a path or name too long for either side
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is longer than allowed."},
    // errno
    {ERROR_FILE_TOO_LARGE, "The file is larger than the system allows."},
    // a message the table does not have
    {ERROR_MR_MID_NOT_FOUND, "No text is found for the message number %1 in %2."},
    // a stop noted during a call that waits
    {ERROR_OPERATION_ABORTED, "The operation was stopped before it was done."},
    // errno; a store folder that cannot be read
    {ERROR_IO_DEVICE, "An input or output error stopped the request."},
    // a call to the store without a session
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    // errno
    {ERROR_CANT_RESOLVE_FILENAME, "The links of the name cannot be followed to a file."},
    // CeRapiInit's answer
    {static_cast<unsigned>(device_rules::DEVICE_NOT_CONNECTED), "The device is not connected."},
};

}  // namespace

constinit const std::span<const StandInCode> STAND_IN_CODES = stand_in_codes;

std::string os_error_text_of(unsigned code)
{
    for (const StandInCode& row : STAND_IN_CODES) {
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
