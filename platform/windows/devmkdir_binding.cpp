// devmkdir's DeviceApi over RAPI.dll, naming only the functions it calls.
#include "device_api.h"

const DeviceApi device_api = {
    CeRapiInit, CeRapiUninit, CeGetLastError, nullptr, nullptr,
    nullptr,    nullptr,      nullptr,        nullptr, CeCreateDirectory,
};
