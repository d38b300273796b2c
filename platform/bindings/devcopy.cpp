// devcopy's DeviceApi: RAPI.dll on Windows, the device store on Linux. Each tool's table names
// only the functions it calls, so that its Windows import table lists exactly those, and a
// call through an empty slot fails on Linux as on Windows.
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
};
