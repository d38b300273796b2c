// Opening the device session.
#include "session.h"

#include "device_api.h"

#include <cstdio>
#include <cstdlib>

void open_session()
{
    HRESULT result = device_api.CeRapiInit();
    if (result < 0) {
        char line[32];
        std::snprintf(line, sizeof line, "CeRapiInit: 0x%x\n", static_cast<unsigned>(result));
        std::fputs(line, stderr);  // in one fputs, not fprintf: see report.cpp
        std::exit(1);
    }
}
