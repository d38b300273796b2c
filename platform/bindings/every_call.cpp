// A DeviceApi with every RAPI function, for the store probe and the store's own tests.
#include "device_api.h"
#include "rapi.h"

const DeviceApi device_api = {
    CeRapiInit, CeRapiUninit, CeGetLastError, CeGetFileAttributes, CeCreateFile,
    CeReadFile, CeWriteFile,  CeCloseHandle,  CeDeleteFile,        CeCreateDirectory,
};
