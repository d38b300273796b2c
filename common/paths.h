// Path buffers: taking a command-line path into a MAX_PATH buffer and turning slashes into backslashes.
#pragma once

#include "win32.h"

// Every forward slash becomes a backslash, in place; nothing else changes.
void to_backslashes(char* path);

// Copies text whole into path; a text of more than MAX_PATH - 1 bytes is refused with
// ERROR_FILENAME_EXCED_RANGE through fatal_host_error, the text as its message.
void take_path(char (&path)[MAX_PATH], const char* text);
