// The store probe's DeviceApi: every RAPI function, imported from RAPI.dll.
#include "device_api.h"

const DeviceApi device_api = {
    CeRapiInit, CeRapiUninit, CeGetLastError, CeGetFileAttributes, CeCreateFile,
    CeReadFile, CeWriteFile,  CeCloseHandle,  CeDeleteFile,        CeCreateDirectory,
};
