// Path buffers: taking a command-line path into a MAX_PATH buffer, turning slashes into
// backslashes, and the UTF-16 form that the device is given.
#pragma once

#include "win32.h"

// Every forward slash becomes a backslash, in place; nothing else changes.
void to_backslashes(char* path);

// Copies text whole into path; a text of more than MAX_PATH - 1 bytes is refused with
// ERROR_FILENAME_EXCED_RANGE through fatal_host_error, the text as its message, and so is,
// with ERROR_NO_UNICODE_TRANSLATION, one that the platform could not take from the command
// line exactly (argument_is_inexact).
void take_path(char (&path)[MAX_PATH], const char* text);

// The UTF-16 form of a path for the device, from the ANSI code page. A path of at most
// MAX_PATH - 1 bytes never yields more units than it has bytes, so it always fits.
void to_device_path(const char* path, WCHAR (&device_path)[MAX_PATH]);
