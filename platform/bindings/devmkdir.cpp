// devmkdir's DeviceApi, naming only the functions it calls (see devcopy.cpp beside this file).
#include "device_api.h"
#include "rapi.h"

const DeviceApi device_api = {
    .CeRapiInit = CeRapiInit,
    .CeRapiUninit = CeRapiUninit,
    .CeGetLastError = CeGetLastError,
    .CeCreateDirectory = CeCreateDirectory,
};
