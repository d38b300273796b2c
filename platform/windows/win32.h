// The Win32 subset the tools call, from the platform's own header.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
