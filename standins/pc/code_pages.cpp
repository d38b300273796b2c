// Code pages on Linux: the ANSI and OEM pages are both the locale's bytes, taken as UTF-8.
#include "utf.h"
#include "win32.h"

#include <cstring>

BOOL CharToOemA(LPCSTR source, LPSTR dest)
{
    if (source != dest)
        std::memmove(dest, source, std::strlen(source) + 1);
    return TRUE;
}

// UTF-8 is no double-byte code page: as on Windows, no byte leads a pair, and no byte of a
// character of several is ever 0x5C or 0x2F, so a byte-by-byte walk finds every separator.
BOOL IsDBCSLeadByte(BYTE)
{
    return FALSE;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR source, int source_length, LPWSTR dest,
                        int dest_length)
{
    if (code_page != CP_ACP || flags != 0 || source == nullptr || dest_length < 0 ||
        (dest_length > 0 && dest == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A length of -1 takes the terminating NUL in as well.
    std::size_t length =
        source_length < 0 ? std::strlen(source) + 1 : static_cast<std::size_t>(source_length);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(source);
    std::size_t at = 0;
    int units = 0;
    while (at < length) {
        char16_t form[2];
        int needed = static_cast<int>(utf::encode_utf16(utf::decode_utf8(text, length, &at), form));
        if (dest_length > 0) {
            if (units + needed > dest_length) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            for (int i = 0; i < needed; ++i)
                dest[units + i] = form[i];
        }
        units += needed;
    }
    return units;
}
