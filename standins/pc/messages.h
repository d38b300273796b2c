// The stand-in system message table's way of handing over a text, for FormatMessageA and for
// the rows a test adds of its own.
#pragma once

#include "win32.h"

// Writes text into buffer as FormatMessageA does with FORMAT_MESSAGE_FROM_SYSTEM and flags:
// its length, or 0 with the last error set when the text does not fit (what fits is written
// all the same) or holds insertion sequences that flags do not say to ignore.
DWORD format_message_text(const char* text, DWORD flags, LPSTR buffer, DWORD size);
