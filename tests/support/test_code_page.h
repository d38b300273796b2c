// The ANSI code page's lead bytes as the tool tests see them: UTF-8's (none) unless a test
// switches to those of code page 932 (Japanese), where 0x81-0x9F and 0xE0-0xFC lead a pair.
#pragma once

#include "win32.h"

void use_lead_bytes_of_932(bool on);
