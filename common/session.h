// Opening the device session, with the tools' own report of a failure.
#pragma once

// CeRapiInit; a negative result is written as "CeRapiInit: 0x%x\n" on standard error and
// ends the process with status 1. A result of zero or above is an open session.
void open_session();
