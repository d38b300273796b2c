// Maps errno to Win32 codes once, at the boundary, and keeps the PC side's last error.
#include "errors.h"

#include <cerrno>

DWORD win32_error_from_errno(int error)
{
    // One mapping a line, aligned.
    // clang-format off
    switch (error) {
    case 0:            return ERROR_SUCCESS;
    case ENOENT:       return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:      return ERROR_PATH_NOT_FOUND;
    case EACCES:       return ERROR_ACCESS_DENIED;
    case EPERM:        return ERROR_ACCESS_DENIED;
    case EISDIR:       return ERROR_ACCESS_DENIED;
    case ELOOP:        return ERROR_CANT_RESOLVE_FILENAME;
    case EBADF:        return ERROR_INVALID_HANDLE;
    case EROFS:        return ERROR_WRITE_PROTECT;
    case EWOULDBLOCK:  return ERROR_SHARING_VIOLATION;
    case EEXIST:       return ERROR_FILE_EXISTS;
    case EINVAL:       return ERROR_INVALID_PARAMETER;
    case ENOSPC:       return ERROR_DISK_FULL;
    case EDQUOT:       return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG:        return ERROR_FILE_TOO_LARGE;
    case EIO:          return ERROR_IO_DEVICE;
    case EMFILE:       return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE:       return ERROR_TOO_MANY_OPEN_FILES;
    default:           return ERROR_GEN_FAILURE;
    }
    // clang-format on
}

namespace {
DWORD pc_last_error = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return pc_last_error;
}

void SetLastError(DWORD code)
{
    pc_last_error = code;
}
