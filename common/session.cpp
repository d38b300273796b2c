// Opening the device session.
#include "session.h"

#include "device_api.h"

#include <cstdio>
#include <cstdlib>

void open_session()
{
    HRESULT result = device_api.CeRapiInit();
    if (result < 0) {
        std::fprintf(stderr, "CeRapiInit: 0x%x\n", static_cast<unsigned>(result));
        std::exit(1);
    }
}
