// The lead bytes of the tool tests: the stand-in's (UTF-8, no lead bytes), under
// posix_IsDBCSLeadByte (see tests/CMakeLists.txt), or those of code page 932 while a test asks
// for them, so that the walks over narrow paths are proven on a double-byte code page here too.
#include "test_code_page.h"

BOOL posix_IsDBCSLeadByte(BYTE byte);

namespace {

bool code_page_932 = false;

}  // namespace

void use_lead_bytes_of_932(bool on)
{
    code_page_932 = on;
}

BOOL IsDBCSLeadByte(BYTE byte)
{
    if (code_page_932)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return posix_IsDBCSLeadByte(byte);
}
