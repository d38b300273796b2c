// A DeviceApi with every RAPI function, for the store probe and the store's own tests.
#include "device_api.h"
#include "rapi.h"

const DeviceApi device_api = {
    .CeRapiInit = CeRapiInit,
    .CeRapiUninit = CeRapiUninit,
    .CeGetLastError = CeGetLastError,
    .CeGetFileAttributes = CeGetFileAttributes,
    .CeCreateFile = CeCreateFile,
    .CeReadFile = CeReadFile,
    .CeWriteFile = CeWriteFile,
    .CeCloseHandle = CeCloseHandle,
    .CeDeleteFile = CeDeleteFile,
    .CeCreateDirectory = CeCreateDirectory,
};
