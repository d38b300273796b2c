// The one translation of POSIX errno values into the Win32 error codes the stand-ins report.
#pragma once

#include "win32.h"

// The Win32 code for an errno value met by a file call; a missing name (ENOENT) is
// ERROR_FILE_NOT_FOUND here, and the caller that knows the path refines it to
// ERROR_PATH_NOT_FOUND when the parent folder is missing too.
DWORD win32_error_from_errno(int error);
