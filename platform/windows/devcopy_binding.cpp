// devcopy's DeviceApi over RAPI.dll. Each tool's table names only the functions it calls, so
// that its import table lists exactly those.
#include "device_api.h"

const DeviceApi device_api = {
    CeRapiInit,   CeRapiUninit, CeGetLastError, CeGetFileAttributes, CeCreateFile,
    CeReadFile,   CeWriteFile,  CeCloseHandle,  CeDeleteFile,        nullptr,
};
