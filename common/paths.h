// Path buffers: copying a command-line path into a MAX_PATH buffer, turning slashes into
// backslashes, and the UTF-16 form that the device is given.
#pragma once

#include "win32.h"

#include <cstddef>

// Slashes to backslashes, in place: a byte 0x2F is a slash in the double-byte code pages too
// (932, 936, 949, 950), whose trail bytes start at 0x40.
void to_backslashes(char* path);

// The part of path after its last backslash, or the whole path when it holds none. In a
// double-byte code page a byte 0x5C may be the second byte of a character (\x95\x5C is one
// character in 932), not a separator: the path is walked from its start, a lead byte taking
// the byte after it along, since a walk back from the end cannot tell a trail byte from a
// character.
const char* base_name(const char* path);

// Copies text whole into path; a text of more than MAX_PATH - 1 bytes is refused with
// ERROR_FILENAME_EXCED_RANGE through fatal_host_error, the text as its message.
void copy_path(char (&path)[MAX_PATH], const char* text);

// copy_path of the command line's argument index, from its byte skip on; after it, an
// argument that the platform could not take from the command line exactly
// (argument_is_inexact) is refused the same way with ERROR_NO_UNICODE_TRANSLATION.
void copy_argument_path(char (&path)[MAX_PATH], char** argv, int index, std::size_t skip);

// Appends a backslash and name to path; a result of more than MAX_PATH - 1 bytes is refused
// with ERROR_FILENAME_EXCED_RANGE through fatal_host_error, path as the message.
void append_name(char (&path)[MAX_PATH], const char* name);

// The UTF-16 form of a path for the device, from the ANSI code page. A path of at most
// MAX_PATH - 1 bytes never yields more units than it has bytes, so it always fits.
void to_device_path(const char* path, WCHAR (&device_path)[MAX_PATH]);
